/*
 * Tests VideoIdSpan and VideoIdSpanOfCleanedPage. The table shows VideoIdSpan returning the text
 * from the first "&vid=" to the last "&ptag='" after it, with at least one character between,
 * across line ends; it gives an empty string when there is no such pair. Random strings compare it
 * with the span pattern run by PCRE2 with dot-all. VideoIdSpanOfCleanedPage is checked against
 * VideoIdSpan of the page with LF, space, tab and double quote removed, by a table and at random.
 */
#include <gtest/gtest.h>

#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "patterns/patterns.h"
#include "support/pcre2_oracle.h"

namespace {

using eplist::patterns::VideoIdSpan;
using eplist::patterns::VideoIdSpanOfCleanedPage;

struct SpanCase {
  const char* name;
  std::string text;
  std::string expected;
};

TEST(VideoIdSpan, Table) {
  const SpanCase cases[] = {
      {"single span", "a=1&vid=k0042&ptag='x", "&vid=k0042&ptag='"},
      {"two spans reach from the first open to the last close", "&vid=1&ptag='y&vid=2&ptag='z",
       "&vid=1&ptag='y&vid=2&ptag='"},
      {"nothing between", "&vid=&ptag='", ""},
      {"a close may be the captured text", "&vid=&ptag='&ptag='", "&vid=&ptag='&ptag='"},
      {"one character is enough", "&vid=x&ptag='", "&vid=x&ptag='"},
      {"one multi-byte character is enough", "&vid=\xE9\xA2\x84&ptag='", "&vid=\xE9\xA2\x84&ptag='"},
      {"spans lines", "<p>\n&vid=a\nb\r\n&ptag='\n", "&vid=a\nb\r\n&ptag='"},
      {"no close", "&vid=abc&ptag=x", ""},
      {"no open", "vid=abc&ptag='", ""},
      {"close only before the open", "&ptag='&vid=abc", ""},
      {"close before and after the open", "&ptag='&vid=abc&ptag='", "&vid=abc&ptag='"},
      {"later open is swallowed", "&vid=&vid=&ptag='", "&vid=&vid=&ptag='"},
      {"partial close inside", "&vid=x&ptag&ptag='", "&vid=x&ptag&ptag='"},
      {"doubled ampersand", "&&vid=x&&ptag=''", "&vid=x&&ptag='"},
      {"close directly after a later open", "&vid=a&vid=&ptag='", "&vid=a&vid=&ptag='"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VideoIdSpan(c.text), c.expected);
  }
}

// The reference: the same pattern run by a backtracking engine.
class ReferenceSpan {
 public:
  // One search from offset 0. groups[0] and groups[1] bound the whole match. LimitHit throws, so a
  // spent budget can never pass as no match.
  std::string Run(std::string_view text) {
    std::vector<std::size_t> groups;
    switch (regex_.Match(text, 0, groups)) {
      case eplist::oracle::Outcome::NoMatch:
        return {};
      case eplist::oracle::Outcome::LimitHit:
        throw std::runtime_error("reference engine ran out of its budget");
      case eplist::oracle::Outcome::Match:
        break;
    }
    return std::string(text.substr(groups[0], groups[1] - groups[0]));
  }

 private:
  // dotAll lets '.' cross line ends, which the "spans lines" case needs.
  eplist::oracle::Regex<char> regex_{eplist::oracle::kSpanPattern, {.dotAll = true}};
};

// Fragments include markers cut short ("&vid", "&ptag", "vid="), so near misses are common. Each
// text has 0 to 13 fragments.
TEST(VideoIdSpan, AgreesWithBacktrackingEngine) {
  const std::string_view fragments[] = {"&vid=", "&ptag='",      "&",    "v",      "'",
                                        "x",     "\n",           "vid=", "ptag='", "&ptag",
                                        "=",     "\xE9\xA2\x84", "&vid", "t"};
  ReferenceSpan reference;
  std::mt19937 random(20240611);
  int matched = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int count = static_cast<int>(random() % 14);
    for (int k = 0; k < count; ++k) text += fragments[random() % std::size(fragments)];
    const std::string expected = reference.Run(text);
    ASSERT_EQ(VideoIdSpan(text), expected) << "text: " << text;
    if (!expected.empty()) ++matched;
  }
  // The generator must exercise the matching side, not only the empty result.
  EXPECT_GT(matched, 1000);
}

// Drops LF, space, tab and double quote but keeps CR. This is the cleaning that
// VideoIdSpanOfCleanedPage is measured against.
std::string Cleaned(std::string_view page) {
  std::string out;
  for (const char c : page) {
    if (c != '\n' && c != ' ' && c != '\t' && c != '"') out += c;
  }
  return out;
}

TEST(VideoIdSpanOfCleanedPage, Table) {
  const SpanCase cases[] = {
      {"markers across removed characters", "x&v id=\"a b\"\n&pt\tag =' y", "&vid=ab&ptag='"},
      {"a CR stays", "&vid=a\r\n&ptag='", "&vid=a\r&ptag='"},
      {"only removed characters between", "&vid= \n\t\"&ptag='", ""},
      {"close before the open", "&ptag='\n&vid=x", ""},
      {"an ampersand breaks a marker", "&v&id=x&ptag='", ""},
      {"two spans", "&vid=a1 &ptag='x\n&vid=b2&ptag='", "&vid=a1&ptag='x&vid=b2&ptag='"},
      {"no ampersand", "vid=x ptag='", ""},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VideoIdSpanOfCleanedPage(c.text), c.expected);
    // Each case is checked both ways, so the table also shows that the two functions agree.
    EXPECT_EQ(VideoIdSpan(Cleaned(c.text)), c.expected);
  }
}

// Fragments such as "&v", "i" and "d" let a marker appear only after the removed characters
// between its pieces are gone.
TEST(VideoIdSpanOfCleanedPage, AgreesWithTheCleanedPagesSpan) {
  const std::string_view fragments[] = {"&vid=", "&ptag='", "&",  "v",  "'",           "x",      "\n",
                                        " ",     "\t",      "\"", "\r", "vid=",        "ptag='", "&ptag",
                                        "=",     "i",       "d",  "&v", "\xE9\xA2\x84"};
  std::mt19937 random(20251217);
  int matched = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    const int count = static_cast<int>(random() % 16);
    for (int k = 0; k < count; ++k) text += fragments[random() % std::size(fragments)];
    const std::string expected = VideoIdSpan(Cleaned(text));
    ASSERT_EQ(VideoIdSpanOfCleanedPage(text), expected) << "text: " << text;
    if (!expected.empty()) ++matched;
  }
  // Ensures the random texts reach the matching side often enough to count.
  EXPECT_GT(matched, 1000);
}

}  // namespace
