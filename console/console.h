// Line-oriented console: UTF-8 lines, each written line ends with CR LF. WriteLine passes its
// line on at once; a LineBuffer gathers many lines and passes them on in large writes.
#pragma once

#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace eplist::console {

// Reads lines from a stream; a line ends at CR, LF or CR LF, and the end is not part of it.
// Invalid UTF-8 becomes U+FFFD. Nothing is trimmed.
class LineReader {
 public:
  explicit LineReader(std::FILE* stream);
  // The next line, or nothing when the input has ended; std::system_error when a read fails.
  std::optional<std::string> ReadLine();

 private:
  std::FILE* stream_;
};

// Writes `line` and CR LF to `stream` and flushes; throws std::system_error on a write failure.
void WriteLine(std::FILE* stream, std::string_view line);

// Lines gathered in one buffer, written out when it is full and by Flush: a long list goes
// out in a few writes instead of one write and flush per line. Flush throws
// std::system_error on a write failure, as WriteLine does.
class LineBuffer {
 public:
  explicit LineBuffer(std::FILE* stream);
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;

  // One line made of `parts` and CR LF.
  void Add(std::initializer_list<std::string_view> parts);
  // Writes what is gathered and flushes the stream.
  void Flush();

 private:
  static constexpr std::size_t kWriteAt = std::size_t{1} << 20;
  static constexpr std::size_t kRoomForLastLine = std::size_t{16} << 10;
  void WriteGathered();

  std::FILE* stream_;
  std::string buffer_;
};

}  // namespace eplist::console
