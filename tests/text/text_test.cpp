/*
 * Tests the text library's body decoding, code-point walking, word-character test and replace
 * helper. DecodeBody runs on hand-written cases for byte order marks, invalid UTF-8, UTF-16 and
 * UTF-32 through one parameterised suite. It is also compared with a Python interpreter, which
 * decodes random inputs with its "replace" handler and exchanges them through hex lines in a
 * temporary directory. IsWordChar is checked against utf8proc's general categories over the whole
 * Basic Multilingual Plane. Byte results are compared through ToHex, so a failure shows bytes
 * rather than raw text.
 */
#include "text/text.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace eplist::text {
namespace {

using namespace std::string_literals;

const std::string kFffd = "\xEF\xBF\xBD";

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// Writes two lowercase hex digits per byte, high nibble first; e.g. 0xE4 gives "e4". This is also
// the line format the Python script reads and writes.
std::string ToHex(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

// The inverse of ToHex. A trailing odd digit is dropped, and std::stoi throws on a pair that is
// not hex.
std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

struct DecodeCase {
  const char* name;
  std::string input;
  std::string expected;
};

// gtest calls this to print a failing parameter, showing its name and its input in hex.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name << " " << ToHex(c.input); }

class DecodeBodyTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBodyTest, Decodes) {
  const DecodeCase& c = GetParam();
  EXPECT_EQ(ToHex(DecodeBody(c.input)), ToHex(c.expected));
  // The by-value overload may reuse the buffer it is given, so it is run on the same case
  // separately.
  EXPECT_EQ(ToHex(DecodeBody(std::string(c.input))), ToHex(c.expected)) << "handed over by value";
}

TEST(DecodeBodyByValue, ValidUtf8KeepsItsStorage) {
  // `mark` is a std::string copy because the initializer list holds const char pointers.
  for (const std::string mark : {"", "\xEF\xBB\xBF"}) {
    std::string body = mark + std::string(100000, 'a') + "\xE4\xB8\xAD";
    const char* storage = body.data();
    const std::string decoded = DecodeBody(std::move(body));
    // The test expects the moved-in buffer to be reused as is, even when a leading UTF-8 mark is
    // dropped; 100000 plus 3 bytes remain in both rounds.
    EXPECT_EQ(decoded.data(), storage) << "no copy of a valid body";
    EXPECT_EQ(decoded.size(), 100003u);
  }
}

// Only FF FE 00 00, FF FE and FE FF switch the decoder to UTF-32 LE, UTF-16 LE and UTF-16 BE. EF
// BB BF is dropped once, and every other start, including the UTF-32 BE mark and a mark after the
// first byte, is read as UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Boms, DecodeBodyTest,
    testing::Values(DecodeCase{"Empty", "", ""}, DecodeCase{"Utf8BomAlone", "\xEF\xBB\xBF", ""},
                    DecodeCase{"Utf32LeBomAlone", "\xFF\xFE\x00\x00"s, ""},
                    DecodeCase{"Utf16LeBomAlone", "\xFF\xFE", ""},
                    DecodeCase{"Utf16BeBomAlone", "\xFE\xFF", ""},
                    DecodeCase{"Utf8Bom", "\xEF\xBB\xBFh\xC3\xA9\xE4\xB8\xAD", "h\xC3\xA9\xE4\xB8\xAD"},
                    // Only the first mark is dropped.
                    DecodeCase{"Utf8BomTwice",
                               "\xEF\xBB\xBF\xEF\xBB\xBF"
                               "a",
                               "\xEF\xBB\xBF"
                               "a"},
                    DecodeCase{"Utf32Le",
                               "\xFF\xFE\x00\x00"
                               "A\x00\x00\x00"
                               "\x2D\x4E\x00\x00"
                               "\x00\xF6\x01\x00"s,
                               "A\xE4\xB8\xAD\xF0\x9F\x98\x80"},
                    DecodeCase{"Utf16Le",
                               "\xFF\xFE"
                               "A\x00\x2D\x4E"s,
                               "A\xE4\xB8\xAD"},
                    DecodeCase{"Utf16Be",
                               "\xFE\xFF\x00"
                               "A\x4E\x2D"s,
                               "A\xE4\xB8\xAD"},
                    // FF FE 00 00 is the UTF-32 LE mark even when UTF-16 LE would read it as U+0000.
                    DecodeCase{"Utf32WinsOverUtf16",
                               "\xFF\xFE\x00\x00"
                               "A\x00\x00\x00"s,
                               "A"},
                    DecodeCase{"Utf32WinsTrailing",
                               "\xFF\xFE\x00\x00"
                               "A\x00"s,
                               kFffd},
                    // The UTF-32 BE mark is not sniffed: it is plain (partly invalid) UTF-8.
                    DecodeCase{"Utf32BeMarkIsUtf8",
                               "\x00\x00\xFE\xFF"
                               "A"s,
                               "\x00\x00"s + kFffd + kFffd + "A"},
                    DecodeCase{"MarkNotAtStart", "a\xFF\xFE", "a" + kFffd + kFffd}),
    [](const auto& info) { return std::string(info.param.name); });

// Invalid UTF-8 yields one replacement per maximal subpart. A prefix that could still have begun a
// valid sequence, such as E2 82 before "A" or before a new lead byte, gives one replacement. Bytes
// that fit no sequence give one each: C0, C1, F5 to FF, a lone continuation, or a continuation
// that the lead byte rules out. E.g. ED A0 80 gives three, because ED allows only 80 to 9F next.
INSTANTIATE_TEST_SUITE_P(
    InvalidUtf8, DecodeBodyTest,
    testing::Values(DecodeCase{"Gbk", "\xD6\xD0\xCE\xC4", Repeat(kFffd, 4)},
                    DecodeCase{"GzipMagic", "\x1F\x8B\x08\x00"s, "\x1F"s + kFffd + "\x08\x00"s},
                    DecodeCase{"OverlongTwo", "\xC0\x80", Repeat(kFffd, 2)},
                    DecodeCase{"OverlongThree", "\xE0\x80\x80", Repeat(kFffd, 3)},
                    DecodeCase{"OverlongFour", "\xF0\x80\x80\x80", Repeat(kFffd, 4)},
                    DecodeCase{"TruncatedAtEnd", "a\xE2\x82", "a" + kFffd},
                    DecodeCase{"TruncatedFourAtEnd", "\xF0\x9F\x98", kFffd},
                    DecodeCase{"TruncatedBeforeAscii",
                               "\xE2\x82"
                               "A",
                               kFffd + "A"},
                    DecodeCase{"TruncatedBeforeLead", "\xE2\x82\xE2\x82\xAC", kFffd + "\xE2\x82\xAC"},
                    DecodeCase{"Surrogate", "\xED\xA0\x80", Repeat(kFffd, 3)},
                    DecodeCase{"AboveMax", "\xF4\x90\x80\x80", Repeat(kFffd, 4)},
                    DecodeCase{"LeadF5", "\xF5\x80", Repeat(kFffd, 2)},
                    DecodeCase{"LoneContinuation",
                               "a\x80"
                               "b",
                               "a" + kFffd + "b"},
                    DecodeCase{"Ff", "\xFF", kFffd},
                    DecodeCase{"LargestValid", "\xF4\x8F\xBF\xBF\xEF\xBF\xBF",
                               "\xF4\x8F\xBF\xBF\xEF\xBF\xBF"}),
    [](const auto& info) { return std::string(info.param.name); });

// In UTF-16, an unpaired high or low surrogate and a dangling odd byte each give one replacement,
// so FE FF D8 00 41 gives two. In UTF-32, a value above 10FFFF or inside the surrogate range gives
// one, and one to three leftover bytes give one.
INSTANTIATE_TEST_SUITE_P(
    Utf16AndUtf32, DecodeBodyTest,
    testing::Values(DecodeCase{"Utf16LePair", "\xFF\xFE\x3D\xD8\x00\xDE"s, "\xF0\x9F\x98\x80"},
                    DecodeCase{"Utf16BePair", "\xFE\xFF\xD8\x3D\xDE\x00"s, "\xF0\x9F\x98\x80"},
                    DecodeCase{"Utf16HighAtEnd",
                               "\xFF\xFE"
                               "A\x00\x3D\xD8"s,
                               "A" + kFffd},
                    DecodeCase{"Utf16HighThenAscii",
                               "\xFF\xFE\x3D\xD8"
                               "A\x00"s,
                               kFffd + "A"},
                    DecodeCase{"Utf16LoneLow",
                               "\xFF\xFE\x00\xDE"
                               "A\x00"s,
                               kFffd + "A"},
                    DecodeCase{"Utf16HighHighLow", "\xFF\xFE\x00\xD8\x00\xD8\x00\xDC"s,
                               kFffd + "\xF0\x90\x80\x80"},
                    DecodeCase{"Utf16OddByte",
                               "\xFF\xFE"
                               "A\x00"
                               "B"s,
                               "A" + kFffd},
                    DecodeCase{"Utf16HighThenOddByte", "\xFE\xFF\xD8\x00\x41"s, kFffd + kFffd},
                    DecodeCase{"Utf16Nul", "\xFE\xFF\x00\x00"s, "\x00"s},
                    DecodeCase{"Utf32AboveMax", "\xFF\xFE\x00\x00\x00\x00\x11\x00"s, kFffd},
                    DecodeCase{"Utf32Max", "\xFF\xFE\x00\x00\xFF\xFF\x10\x00"s, "\xF4\x8F\xBF\xBF"},
                    DecodeCase{"Utf32AllOnes", "\xFF\xFE\x00\x00\xFF\xFF\xFF\xFF"s, kFffd},
                    DecodeCase{"Utf32Surrogate", "\xFF\xFE\x00\x00\x00\xD8\x00\x00"s, kFffd},
                    DecodeCase{"Utf32Trailing1",
                               "\xFF\xFE\x00\x00"
                               "A\x00\x00\x00"
                               "B"s,
                               "A" + kFffd},
                    DecodeCase{"Utf32Trailing3",
                               "\xFF\xFE\x00\x00"
                               "A\x00\x00\x00"
                               "B\x00\x00"s,
                               "A" + kFffd}),
    [](const auto& info) { return std::string(info.param.name); });

// One invalid byte at every offset of an ASCII run exercises both the word-at-a-time scan and its tail.
TEST(DecodeUtf8Test, InvalidByteAtEveryOffsetOfAsciiRun) {
  // The expected text is the run with just that byte replaced; e.g. length 3 with the byte at 1
  // gives "a", one replacement, "a".
  for (int length = 1; length <= 33; ++length) {
    for (int at = 0; at < length; ++at) {
      SCOPED_TRACE(testing::Message() << "length " << length << " at " << at);
      std::string input(static_cast<std::size_t>(length), 'a');
      input[static_cast<std::size_t>(at)] = '\x80';
      const std::string expected = std::string(static_cast<std::size_t>(at), 'a') + kFffd +
                                   std::string(static_cast<std::size_t>(length - at - 1), 'a');
      EXPECT_EQ(DecodeUtf8(input), expected);
    }
  }
}

// DecodeUtf8 reads bytes only as UTF-8: it keeps a UTF-8 mark, and FF FE becomes two invalid bytes
// rather than a UTF-16 mark.
TEST(DecodeUtf8Test, KeepsByteOrderMark) {
  EXPECT_EQ(DecodeUtf8("\xEF\xBB\xBFx"), "\xEF\xBB\xBFx");
  EXPECT_EQ(DecodeUtf8("\xFF\xFE"
                       "A\x00"s),
            kFffd + kFffd + "A\x00"s);
}

// Python's "replace" error handler follows the maximal-subpart rule, so it serves as an oracle.
class PythonOracle : public testing::Test {
 protected:
  void SetUp() override {
    // The buffer must be writable because mkdtemp fills in the XXXXXX in place.
    char pattern[] = "/tmp/eplist-text-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The script decodes each hex line with the named codec and "replace", then writes the UTF-8
    // result as hex. This lets arbitrary bytes, including NUL and newlines, cross the files one
    // input per line.
    std::ofstream(dir_ / "oracle.py")
        << "import sys\n"
           "codec, src, dst = sys.argv[1:4]\n"
           "with open(src) as f, open(dst, 'w') as o:\n"
           "    for line in f:\n"
           "        data = bytes.fromhex(line.strip())\n"
           "        o.write(data.decode(codec, 'replace').encode('utf-8').hex() + '\\n')\n";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::vector<std::string> Decode(const std::string& codec, const std::vector<std::string>& inputs) {
    {
      std::ofstream in(dir_ / "in.txt");
      for (const auto& s : inputs) in << ToHex(s) << '\n';
    }
    // One interpreter run handles every input, not one per case. EPLIST_TEST_PYTHON names the
    // interpreter, and the command goes through the shell unquoted.
    const std::string command = std::string(EPLIST_TEST_PYTHON) + " " + (dir_ / "oracle.py").string() + " " +
                                codec + " " + (dir_ / "in.txt").string() + " " + (dir_ / "out.txt").string();
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::vector<std::string> outputs;
    std::ifstream out(dir_ / "out.txt");
    for (std::string line; std::getline(out, line);) outputs.push_back(FromHex(line));
    // A count mismatch means the script failed or stopped early. Callers assert it again before
    // indexing, since EXPECT does not stop the test.
    EXPECT_EQ(outputs.size(), inputs.size());
    return outputs;
  }

  std::filesystem::path dir_;
  // A fixed seed makes every run draw the same inputs, so a failing hex trace can be reproduced.
  std::mt19937 rng_{20240611};
};

TEST_F(PythonOracle, RandomUtf8) {
  // Bytes near every range boundary of the decoder, plus runs of ASCII and fully random bytes.
  static const unsigned char pool[] = {0x00, 'a',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF,
                                       0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE1, 0xEC, 0xED, 0xEE,
                                       0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xFF};
  std::vector<std::string> inputs;
  // 4000 inputs of up to 39 picks each. A pick appends 0 to 9 'x' bytes (2 in 8), one fully random
  // byte (1 in 8), or one byte from the pool (5 in 8).
  for (int n = 0; n < 4000; ++n) {
    std::string s;
    const int length = static_cast<int>(rng_() % 40);
    for (int i = 0; i < length; ++i) {
      const unsigned pick = rng_() % 8;
      if (pick < 2) {
        s.append(rng_() % 10, 'x');
      } else if (pick < 3) {
        s.push_back(static_cast<char>(rng_() & 0xFF));
      } else {
        s.push_back(static_cast<char>(pool[rng_() % sizeof pool]));
      }
    }
    inputs.push_back(std::move(s));
  }
  const auto expected = Decode("utf-8", inputs);
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(ToHex(inputs[i]));
    ASSERT_EQ(ToHex(DecodeUtf8(inputs[i])), ToHex(expected[i]));
    // A body without a leading mark decodes the same way; with a UTF-8 mark too.
    if (inputs[i].rfind("\xEF\xBB\xBF", 0) != 0 && inputs[i].rfind("\xFF\xFE", 0) != 0 &&
        inputs[i].rfind("\xFE\xFF", 0) != 0) {
      ASSERT_EQ(DecodeBody(inputs[i]), expected[i]);
    }
    // A leading UTF-8 mark is dropped before decoding, so prefixing one must leave the oracle's
    // result unchanged, even when the input already starts with a mark.
    ASSERT_EQ(DecodeBody("\xEF\xBB\xBF" + inputs[i]), expected[i]);
  }
}

// Whole code units only: on a dangling odd byte the oracle merges it with a preceding lone surrogate.
TEST_F(PythonOracle, RandomUtf16WholeUnits) {
  static const char16_t pool[] = {0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xD83D, 0xDE00, 'A',    0x00E9,
                                  0x4E2D, 0xFFFF, 0xFEFF, 0x0000, 0x007F, 0x0080, 0x07FF, 0x0800};
  for (const bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big endian" : "little endian");
    std::vector<std::string> inputs;
    for (int n = 0; n < 2000; ++n) {
      std::string s;
      const int length = static_cast<int>(rng_() % 16);
      for (int i = 0; i < length; ++i) {
        // One unit in four is fully random; the rest come from the pool of edge values.
        const char16_t u = rng_() % 4 == 0 ? static_cast<char16_t>(rng_()) : pool[rng_() % std::size(pool)];
        const char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
        // Units are written in the byte order of the mark that is later put in front of them.
        s += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
      }
      // A little-endian body starting with U+0000 would read as the UTF-32 mark.
      if (!bigEndian && s.rfind("\x00\x00"s, 0) == 0) s.replace(0, 2, "A\x00"s);
      inputs.push_back(std::move(s));
    }
    const auto expected = Decode(bigEndian ? "utf-16-be" : "utf-16-le", inputs);
    ASSERT_EQ(expected.size(), inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      SCOPED_TRACE(ToHex(inputs[i]));
      // Only DecodeBody gets the mark; the oracle is told the byte order through the codec name
      // and decodes the bare bytes.
      ASSERT_EQ(ToHex(DecodeBody((bigEndian ? "\xFE\xFF" : "\xFF\xFE") + inputs[i])), ToHex(expected[i]));
    }
  }
}

TEST_F(PythonOracle, RandomUtf32) {
  static const std::uint32_t pool[] = {0,          'A',    0x7F,    0x80,      0xD7FF,   0xD800,
                                       0xDFFF,     0xE000, 0xFFFF,  0x10000,   0x10FFFF, 0x110000,
                                       0xFFFFFFFF, 0x4E2D, 0x1F600, 0x80000000};
  std::vector<std::string> inputs;
  for (int n = 0; n < 2000; ++n) {
    std::string s;
    const int length = static_cast<int>(rng_() % 10);
    for (int i = 0; i < length; ++i) {
      const std::uint32_t u =
          rng_() % 4 == 0 ? static_cast<std::uint32_t>(rng_()) : pool[rng_() % std::size(pool)];
      // Each value is stored little-endian, to match utf-32-le and the FF FE 00 00 mark.
      for (int b = 0; b < 4; ++b) s.push_back(static_cast<char>((u >> (8 * b)) & 0xFF));
    }
    // Zero to three trailing bytes leave an incomplete final unit, which must become one
    // replacement as in the Utf32Trailing cases.
    s.append(rng_() % 4, 'z');
    inputs.push_back(std::move(s));
  }
  const auto expected = Decode("utf-32-le", inputs);
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(ToHex(inputs[i]));
    ASSERT_EQ(ToHex(DecodeBody("\xFF\xFE\x00\x00"s + inputs[i])), ToHex(expected[i]));
  }
}

TEST(NextCodePointTest, WalksEachLength) {
  // One character of each UTF-8 length from 1 to 4, then a second four-byte one; pos must land
  // just past each character in turn.
  const std::string s = "a\xC3\xA9\xE4\xB8\xAD\xF0\x90\x90\x80\xF4\x8F\xBF\xBF";
  const std::vector<std::pair<char32_t, std::size_t>> expected = {
      {U'a', 1}, {0xE9, 3}, {0x4E2D, 6}, {0x10400, 10}, {0x10FFFF, 14}};
  std::size_t pos = 0;
  for (const auto& [cp, next] : expected) {
    EXPECT_EQ(NextCodePoint(s, pos), cp);
    EXPECT_EQ(pos, next);
  }
}

TEST(NextCodePointTest, MalformedInputStillAdvancesWithinBounds) {
  const std::string s = "\xE2\x82";
  std::size_t pos = 0;
  // The truncated sequence yields U+FFFD and moves past both of its bytes at once.
  EXPECT_EQ(NextCodePoint(s, pos), 0xFFFDu);
  EXPECT_EQ(pos, 2u);
  // At the end it reports U+FFFD and stays put rather than reading beyond the string.
  EXPECT_EQ(NextCodePoint(s, pos), 0xFFFDu);
  EXPECT_EQ(pos, 2u);
}

struct WordCase {
  char32_t cp;
  bool word;
};

// Letters, Mn marks, decimal digits and connector punctuation count as word characters. Mc, No,
// Nl, spaces, other punctuation, surrogates and every value above FFFF do not, whether it is a
// valid code point or not.
TEST(IsWordCharTest, Categories) {
  const WordCase cases[] = {
      {U'a', true},     {U'Z', true},     {U'0', true},     {U'9', true},      {U'_', true},
      {U'-', false},    {U'.', false},    {U'~', false},    {U'%', false},     {U'+', false},
      {U':', false},    {U'/', false},    {U'?', false},    {U'#', false},     {U';', false},
      {U'=', false},    {U'&', false},    {U' ', false},    {0, false},        {U'\t', false},
      {U'频', true},    {U'道', true},    {0x00AA, true},   {0x02B0, true},  // Lo, Lm
      {0x01C5, true},                                                        // Lt
      {0x0301, true},                                                        // Mn
      {0x0903, false},                                                       // Mc
      {0x00B2, false},                                                       // No
      {0x2160, false},                                                       // Nl
      {0x0661, true},                                                        // Nd
      {0x203F, true},   {0x2040, true},                                      // Pc
      {0x00A0, false},  {0xFFFD, false},  {0xFEFF, false},  {0xD800, false},   {0xDFFF, false},
      {0x10400, false}, {0x20000, false}, {0x1D7CE, false}, {0x110000, false}, {0xFFFFFFFF, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<std::uint32_t>(c.cp));
    EXPECT_EQ(IsWordChar(c.cp), c.word);
  }
}

// Every Basic Multilingual Plane code point, classified from its general category as the
// tool's \w must: the ASCII shortcut and the blocks filled on first use included.
TEST(IsWordCharTest, EveryBmpCodePointFollowsItsCategory) {
  // char32_t holds 0x10000, so the loop ends; surrogates are expected to be false without asking
  // utf8proc.
  for (char32_t cp = 0; cp < 0x10000; ++cp) {
    bool word = false;
    if (cp < 0xD800 || cp > 0xDFFF) {
      // Exactly Lu, Ll, Lt, Lm, Lo, Mn, Nd and Pc make a word character. Mc, Me, Nl, No and every
      // other category stay false.
      switch (utf8proc_category(static_cast<utf8proc_int32_t>(cp))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_PC:
          word = true;
          break;
        default:
          break;
      }
    }
    // ASSERT stops at the first mismatch instead of reporting thousands of them.
    ASSERT_EQ(IsWordChar(cp), word) << "U+" << std::hex << static_cast<std::uint32_t>(cp);
    // The ASCII-only helper must agree with IsWordChar on every code point below 0x80.
    if (cp < 0x80) {
      ASSERT_EQ(eplist::text::IsAsciiWordChar(static_cast<char>(cp)), word) << static_cast<int>(cp);
    }
  }
}

struct ReplaceCase {
  std::string text, from, to, expected;
};

// Each search resumes after the match it just replaced in the original text, so matches never
// overlap and inserted text is never searched. Matching is done on bytes, so a multibyte UTF-8
// `from` matches only whole.
TEST(ReplaceAllTest, Cases) {
  const ReplaceCase cases[] = {
      {"aaa", "aa", "b", "ba"},            // overlapping: left to right, no reuse
      {"};;", "};", "}", "};"},            // the result is not searched again
      {"abab", "ab", "abab", "abababab"},  // replacement containing `from` does not recurse
      {"abc", "", "x", "abc"},             // empty `from` changes nothing
      {"", "a", "b", ""},
      {"a.b.c.", ".", "", "abc"},
      {"xyz", "xyz", "", ""},
      {"no match", "q", "z", "no match"},
      {"h\xC3\xA9h\xC3\xA9", "\xC3\xA9", "e", "hehe"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " | " + c.from + " -> " + c.to);
    EXPECT_EQ(ReplaceAll(c.text, c.from, c.to), c.expected);
  }
}

}  // namespace
}  // namespace eplist::text
