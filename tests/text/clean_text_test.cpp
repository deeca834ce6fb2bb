// Server text made fit for messages, and text made fit for a terminal.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "text/text.h"

namespace eplist::text {
namespace {

// Each control character and each invalid byte run becomes one of these replacement characters;
// kEllipsis marks where a cut was made.
const std::string kFffd = "\xEF\xBF\xBD";
const std::string kEllipsis = "\xE2\x80\xA6";

std::string Repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Server text replaces every control character, including CR, LF and tab. Terminal text keeps
// those three, as the "line breaks and tab" case shows.
struct CleanCase {
  const char* name;
  std::string input;
  std::string server;    // CleanServerText
  std::string terminal;  // CleanTerminalText
};

TEST(CleanText, ControlsAndInvalidBytesBecomeReplacementCharacters) {
  const CleanCase cases[] = {
      {"plain text stays", "Not Found: v1 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80",
       "Not Found: v1 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80",
       "Not Found: v1 \xE4\xB8\xAD\xE6\x96\x87 \xF0\x9F\x98\x80"},
      {"escape, title and bell",
       "a\x1B]0;owned\x07"
       "b\x1B[2Jc",
       "a" + kFffd + "]0;owned" + kFffd + "b" + kFffd + "[2Jc",
       "a" + kFffd + "]0;owned" + kFffd + "b" + kFffd + "[2Jc"},
      {"line breaks and tab", "one\r\nUnhandled Exception: two\tthree\rfour\n",
       "one" + kFffd + kFffd + "Unhandled Exception: two" + kFffd + "three" + kFffd + "four" + kFffd,
       "one\r\nUnhandled Exception: two\tthree\rfour\n"},
      {"NUL, DEL and the C0 edge", std::string("a\0b\x7F\x1F ", 6), "a" + kFffd + "b" + kFffd + kFffd + " ",
       "a" + kFffd + "b" + kFffd + kFffd + " "},
      {"C1 controls, but not the character after them",
       "\xC2\x80\xC2\x9B"
       "1m\xC2\x9F\xC2\xA0",
       kFffd + kFffd + "1m" + kFffd + "\xC2\xA0", kFffd + kFffd + "1m" + kFffd + "\xC2\xA0"},
      {"invalid bytes, one replacement per maximal subpart", "\xE9t\xE9 \xF0\x9F\x98 \xC0\xAF \xED\xA0\x80",
       kFffd + "t" + kFffd + " " + kFffd + " " + kFffd + kFffd + " " + kFffd + kFffd + kFffd,
       kFffd + "t" + kFffd + " " + kFffd + " " + kFffd + kFffd + " " + kFffd + kFffd + kFffd},
      {"empty", "", "", ""},
  };
  for (const CleanCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cleaners run on every input, so the cases pin down the only place where they differ.
    EXPECT_EQ(CleanServerText(c.input), c.server);
    EXPECT_EQ(CleanTerminalText(c.input), c.terminal);
  }
}

// Each byte is read as one Latin-1 character and re-encoded as UTF-8, so bytes from 0xA0 up become
// two bytes each. C0 and C1 controls still become replacement characters, one per byte.
TEST(CleanText, Latin1ReasonPhrases) {
  const std::pair<std::string, std::string> cases[] = {
      {"Introuvable \xE9", "Introuvable \xC3\xA9"},
      {"Nicht gefunden \xFC\xDF", "Nicht gefunden \xC3\xBC\xC3\x9F"},
      {"a\x9B"
       "31mb\x85"
       "c",
       "a" + kFffd + "31mb" + kFffd + "c"},  // C1 controls
      {"\x1B]0;x\x07\r\n", kFffd + "]0;x" + kFffd + kFffd + kFffd},
      {"\xA0\xFF", "\xC2\xA0\xC3\xBF"},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(CleanLatin1ServerText(input), expected);
  }
}

// The limit counts output characters, with a replacement character counting as one. Anything past
// the limit becomes a single ellipsis, so exactly kServerTextLimit characters survive; the 100 MB
// input checks this holds for a huge text too.
TEST(CleanText, ServerTextIsCutAfterTheLimitInCharacters) {
  struct Case {
    const char* name;
    std::string input;
    std::string expected;
  };
  const std::string wide = "\xE4\xB8\xAD";
  const Case cases[] = {
      {"at the limit", Repeat("a", kServerTextLimit), Repeat("a", kServerTextLimit)},
      {"one over", Repeat("a", kServerTextLimit + 1), Repeat("a", kServerTextLimit) + kEllipsis},
      {"characters, not bytes", Repeat(wide, kServerTextLimit), Repeat(wide, kServerTextLimit)},
      {"wide, one over", Repeat(wide, kServerTextLimit) + "x", Repeat(wide, kServerTextLimit) + kEllipsis},
      {"replacements count as characters", Repeat("\x1B", kServerTextLimit + 5),
       Repeat(kFffd, kServerTextLimit) + kEllipsis},
      {"a 100 MB text", std::string(100u << 20, 'x'), Repeat("x", kServerTextLimit) + kEllipsis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CleanServerText(c.input), c.expected);
  }
  // Each of the 300 Latin-1 bytes becomes two UTF-8 bytes, yet the cut still falls after
  // kServerTextLimit characters, not bytes.
  EXPECT_EQ(CleanLatin1ServerText(Repeat("\xE9", 300)), Repeat("\xC3\xA9", kServerTextLimit) + kEllipsis);
  // The second argument overrides the limit: with 3, "abcdef" keeps "abc" and gains the ellipsis.
  EXPECT_EQ(CleanServerText("abcdef", 3), "abc" + kEllipsis);
  // Terminal text is never cut.
  EXPECT_EQ(CleanTerminalText(Repeat("a", 5000)), Repeat("a", 5000));
}

}  // namespace
}  // namespace eplist::text
