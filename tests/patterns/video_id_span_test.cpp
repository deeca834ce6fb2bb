#define PCRE2_CODE_UNIT_WIDTH 8
#include <gtest/gtest.h>
#include <pcre2.h>

#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "patterns/patterns.h"

namespace {

using eplist::patterns::VideoIdSpan;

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

struct CodeFree {
  void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

// The reference: the same pattern run by a backtracking engine.
class ReferenceSpan {
 public:
  ReferenceSpan() {
    constexpr std::string_view pattern = "&vid=(.+)&ptag='";
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), PCRE2_DOTALL,
                              &error, &offset, nullptr));
    if (!code_) throw std::runtime_error("reference pattern does not compile");
    data_.reset(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
  }

  std::string Run(std::string_view text) {
    const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                               data_.get(), nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return {};
    if (rc < 0) throw std::runtime_error("reference engine failed: " + std::to_string(rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_.get());
    return std::string(text.substr(ov[0], ov[1] - ov[0]));
  }

 private:
  std::unique_ptr<pcre2_code, CodeFree> code_;
  std::unique_ptr<pcre2_match_data, MatchDataFree> data_;
};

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

}  // namespace
