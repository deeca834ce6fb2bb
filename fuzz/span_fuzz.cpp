// The video id span on arbitrary bytes against a backtracking engine running the pattern
// &vid=(.+)&ptag=' in single-line mode; and the one-pass search of the page as it is against
// the span of the page with its LF, space, TAB and double quote removed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "patterns/patterns.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string actual = eplist::patterns::VideoIdSpan(input);

  static fuzz::Regex<char> span(fuzz::kSpanPattern, fuzz::Budget(true));
  std::vector<std::size_t> groups;
  const fuzz::Outcome outcome = span.Match(input, 0, groups);
  if (outcome == fuzz::Outcome::LimitHit) return 0;
  const std::string_view expected =
      outcome == fuzz::Outcome::NoMatch ? std::string_view() : input.substr(groups[0], groups[1] - groups[0]);
  fuzz::Check(actual == expected, "span differs from the backtracking engine's", actual);

  std::string cleaned;
  for (const char c : input) {
    if (c != '\n' && c != ' ' && c != '\t' && c != '"') cleaned += c;
  }
  const std::string onePass = eplist::patterns::VideoIdSpanOfCleanedPage(input);
  fuzz::Check(onePass == eplist::patterns::VideoIdSpan(cleaned),
              "one-pass span differs from the cleaned page's", onePass);
  return 0;
}
