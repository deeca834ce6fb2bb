/*
 * Tests the console line reader and line writer on real stdio streams. Temporary files hold the
 * input for LineReader, and WriteLine is checked on a regular file, a full device and a read-only
 * stream. The parameterised cases pin how CR, LF and CR LF split lines, and what an unterminated
 * last line and empty input give. They also pin that invalid UTF-8 becomes U+FFFD while a BOM and
 * NUL bytes pass through. A failing stream must come back as std::system_error carrying the errno
 * condition, not as end of input.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace eplist::console {
namespace {

using namespace std::string_literals;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Writes `content`, then rewinds so the reader starts at the first byte. If tmpfile fails it
// returns a null File, which each test asserts against.
File TempFileWith(const std::string& content) {
  File f(std::tmpfile());
  if (!f) return f;
  std::fwrite(content.data(), 1, content.size(), f.get());
  std::rewind(f.get());
  return f;
}

struct ReadCase {
  const char* name;
  std::string input;
  std::vector<std::string> lines;
};

class ReadLineTest : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadLineTest, SplitsLines) {
  const ReadCase& c = GetParam();
  File f = TempFileWith(c.input);
  ASSERT_TRUE(f);
  LineReader reader(f.get());
  std::vector<std::string> lines;
  while (auto line = reader.ReadLine()) lines.push_back(*line);
  EXPECT_EQ(lines, c.lines);
  // End of input stays the end.
  EXPECT_FALSE(reader.ReadLine().has_value());
}

// A lone CR, a lone LF and a CR LF pair each end exactly one line, so "a\r\r\nb" gives "a", "" and
// "b". A terminator at the very end adds no extra empty line, so "\n\n" gives two lines, not
// three. Each invalid byte, and the truncated sequence at the end, becomes one EF BF BD.
INSTANTIATE_TEST_SUITE_P(
    Inputs, ReadLineTest,
    testing::Values(ReadCase{"Lf", "a\nb", {"a", "b"}}, ReadCase{"CrLf", "a\r\nb\r\n", {"a", "b"}},
                    ReadCase{"Cr", "a\rb", {"a", "b"}}, ReadCase{"CrThenCrLf", "a\r\r\nb", {"a", "", "b"}},
                    ReadCase{"LfCr", "a\n\rb", {"a", "", "b"}}, ReadCase{"TwoLf", "\n\n", {"", ""}},
                    ReadCase{"LoneCrAtEnd", "\r", {""}}, ReadCase{"CrLfCr", "\r\n\r", {"", ""}},
                    ReadCase{"Unterminated", "first\nlast", {"first", "last"}}, ReadCase{"Empty", "", {}},
                    ReadCase{"BlanksKept", "  a b  \n\t\n ", {"  a b  ", "\t", " "}},
                    ReadCase{"Nul", "a\0b\n"s, {"a\0b"s}},
                    ReadCase{"InvalidUtf8", "x\xFFy\n\xE2\x82", {"x\xEF\xBF\xBDy", "\xEF\xBF\xBD"}},
                    ReadCase{"BomKept", "\xEF\xBB\xBFhi\n", {"\xEF\xBB\xBFhi"}},
                    ReadCase{"Utf8", "\xE9\xA2\x91\xE9\x81\x93\r\n", {"\xE9\xA2\x91\xE9\x81\x93"}},
                    // CR and LF on either side of a stdio buffer boundary.
                    ReadCase{
                        "CrLfAcrossBuffer", std::string(4095, 'x') + "\r\ny", {std::string(4095, 'x'), "y"}},
                    ReadCase{"LongLine", std::string(100000, 'q') + "\n", {std::string(100000, 'q')}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadLineErrorTest, AReadErrorIsAFailureNotTheEndOfInput) {
  // A folder opens for reading, but every read of it fails with EISDIR.
  File f(std::fopen(std::filesystem::temp_directory_path().c_str(), "r"));
  ASSERT_TRUE(f);
  LineReader reader(f.get());
  try {
    reader.ReadLine();
    FAIL() << "a read error was taken as the end of input";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::is_a_directory);
  }
}

TEST(WriteLineTest, EndsWithCrLfAndFlushes) {
  // The process id in the name keeps concurrent test processes from writing the same file.
  const auto path = std::filesystem::temp_directory_path() / ("eplist-console-" + std::to_string(::getpid()));
  File f(std::fopen(path.c_str(), "w"));
  ASSERT_TRUE(f);
  WriteLine(f.get(), "h\xC3\xA9llo");
  WriteLine(f.get(), "");
  // Read back while the stream is still open: the data must already be in the file.
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  EXPECT_EQ(content.str(), "h\xC3\xA9llo\r\n\r\n");
  f.reset();
  std::filesystem::remove(path);
}

// Writes to /dev/full fail with ENOSPC, but stdio buffers the text first. WriteLine therefore only
// sees the error if it flushes, and it must turn that error into system_error.
TEST(WriteLineTest, FullDeviceThrows) {
  File f(std::fopen("/dev/full", "w"));
  ASSERT_TRUE(f);
  try {
    WriteLine(f.get(), "text");
    FAIL() << "no exception";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::no_space_on_device);
  }
}

TEST(WriteLineTest, ReadOnlyStreamThrows) {
  // A stream opened for reading refuses any write, so the failure comes from the write itself, not
  // from the device.
  File f(std::fopen("/dev/null", "r"));
  ASSERT_TRUE(f);
  EXPECT_THROW(WriteLine(f.get(), "text"), std::system_error);
}

}  // namespace
}  // namespace eplist::console
