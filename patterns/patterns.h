// Linear-time matchers that give exactly the matches a backtracking pattern engine gives
// for the lister's fixed patterns. A backtracking engine goes polynomial on hostile pages;
// these never do.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace eplist::patterns {

// The pattern  &vid=(.+)&ptag='  in single-line mode, matched once, leftmost: the text from
// the first "&vid=" to the end of the last "&ptag='" that begins at least one character
// after that "&vid=" ends; the empty text when there is no such match.
std::string VideoIdSpan(std::string_view text);

// VideoIdSpan of the page with every LF, space, TAB and double quote removed, found in one
// pass over the page as it is: only the span is copied (and cleaned), never the page.
std::string VideoIdSpanOfCleanedPage(std::string_view page);

// One match of the mobile page's entry pattern
//   <li class=\"item\".*?href=.*?vid=(\w+).*?\"title\">(.*?)<
// compiled without options (`.` is any character but LF, \w as text::IsWordChar).
struct EntryMatch {
  std::size_t begin = 0;  // byte offsets into the searched UTF-8 text
  std::size_t end = 0;
  std::string_view videoId;  // group 1, a view into the searched text
  std::string_view title;    // group 2, likewise
};

// The iteration over all matches, one at a time, in page order (each search starts where the
// previous match ended). It holds a view of the page, which must outlive it and its matches.
class EntryMatcher {
 public:
  explicit EntryMatcher(std::string_view page);
  ~EntryMatcher();
  EntryMatcher(const EntryMatcher&) = delete;
  EntryMatcher& operator=(const EntryMatcher&) = delete;

  // The next match, or nothing when the search finds none.
  std::optional<EntryMatch> Next();

 private:
  struct Searches;
  std::unique_ptr<Searches> searches_;
};

// Every match at once: EntryMatcher run to its end.
std::vector<EntryMatch> EntryMatches(std::string_view page);

}  // namespace eplist::patterns
