#include <string.h>

#include <algorithm>
#include <string_view>

#include "patterns/patterns.h"
#include "text/text.h"

namespace eplist::patterns {

namespace {

constexpr std::size_t kNone = std::string_view::npos;
constexpr std::string_view kOpening = "<li class=\"item\"";
constexpr std::string_view kHref = "href=";
constexpr std::string_view kVid = "vid=";
constexpr std::string_view kTitleMarker = "\"title\">";

// First occurrence of a needle at or after a position. The matcher asks with positions that
// never decrease, so keeping the last answer makes all searches of one page linear together.
class ForwardFinder {
 public:
  ForwardFinder(std::string_view text, std::string_view needle)
      : text_(text), needle_(needle), found_(Find(0)) {}

  std::size_t From(std::size_t pos) {
    if (pos < asked_ || pos > found_) {
      asked_ = pos;
      found_ = Find(pos);
    }
    return found_;
  }

 private:
  // The needles start with characters that markup is full of ("<", a quote): each candidate is
  // checked in place rather than by a call per candidate.
  std::size_t Find(std::size_t pos) const {
    const std::size_t n = needle_.size();
    if (pos > text_.size() || text_.size() - pos < n) return kNone;
    const char* const begin = text_.data();
    const char* const last = begin + (text_.size() - n);  // the last place a match may start
    for (const char* p = begin + pos; p <= last; ++p) {
      p = static_cast<const char*>(memchr(p, needle_[0], static_cast<std::size_t>(last - p) + 1));
      if (p == nullptr) return kNone;
      std::size_t i = 1;
      while (i < n && p[i] == needle_[i]) ++i;
      if (i == n) return static_cast<std::size_t>(p - begin);
    }
    return kNone;
  }

  std::string_view text_;
  std::string_view needle_;
  std::size_t asked_ = 0;
  std::size_t found_;
};

// \w of the old engine judged UTF-16 units: a character beyond the BMP is two surrogate
// halves and neither is a word character. Returns the end of the character when it is one.
std::size_t WordCharEnd(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return kNone;
  if (static_cast<unsigned char>(text[pos]) < 0x80) return text::IsAsciiWordChar(text[pos]) ? pos + 1 : kNone;
  std::size_t next = pos;
  const char32_t cp = text::NextCodePoint(text, next);
  if (cp > 0xFFFF || !text::IsWordChar(cp)) return kNone;
  return next > pos && next <= text.size() ? next : kNone;
}

// Start of the first identifier after a "vid=" at or after a position: a "vid=" directly
// followed by a word character.
class IdFinder {
 public:
  explicit IdFinder(std::string_view text) : text_(text), vids_(text, kVid) {}

  std::size_t From(std::size_t pos) {
    if (pos < asked_ || pos > found_ || !searched_) {
      searched_ = true;
      asked_ = pos;
      std::size_t v = vids_.From(pos);
      while (v != kNone && WordCharEnd(text_, v + kVid.size()) == kNone) v = vids_.From(v + 1);
      found_ = v == kNone ? kNone : v + kVid.size();
    }
    return found_;
  }

 private:
  std::string_view text_;
  ForwardFinder vids_;
  bool searched_ = false;
  std::size_t asked_ = 0;
  std::size_t found_ = kNone;
};

}  // namespace

// Why a match from one opening is fixed by first occurrences on its line (the lazy runs
// cannot cross LF, so everything lies on that line):
//  - the title group ends at the first "<" after the marker; when none follows the first
//    marker, none follows a later one either;
//  - a shorter id cannot move the marker search: the marker starts with a quote, which the
//    id run does not contain;
//  - a later "vid=" or "href=" only leaves fewer candidates after it.
// So a failed piece fails the opening as a whole. Every piece found for a later opening lies
// at or after the one found for an earlier opening, so a failure also fails all later
// openings of that line and the search moves on to the next line.
struct EntryMatcher::Searches {
  explicit Searches(std::string_view text)
      : page(text),
        openings(text, kOpening),
        lineEnds(text, "\n"),
        hrefs(text, kHref),
        ids(text),
        markers(text, kTitleMarker),
        closings(text, "<") {}

  std::string_view page;
  ForwardFinder openings;
  ForwardFinder lineEnds;
  ForwardFinder hrefs;
  IdFinder ids;
  ForwardFinder markers;
  ForwardFinder closings;
  std::size_t idRunStart = kNone;
  std::size_t idRunEnd = kNone;
  std::size_t pos = 0;
};

EntryMatcher::EntryMatcher(std::string_view page) : searches_(std::make_unique<Searches>(page)) {}

EntryMatcher::~EntryMatcher() = default;

std::optional<EntryMatch> EntryMatcher::Next() {
  Searches& s = *searches_;
  const std::string_view page = s.page;
  for (;;) {
    const std::size_t open = s.openings.From(s.pos);
    if (open == kNone) return std::nullopt;
    const std::size_t lineEnd = std::min(s.lineEnds.From(open), page.size());
    s.pos = lineEnd + 1;

    const std::size_t href = s.hrefs.From(open + kOpening.size());
    if (href >= lineEnd) continue;
    const std::size_t id = s.ids.From(href + kHref.size());
    if (id >= lineEnd) continue;
    if (id != s.idRunStart) {
      // Runs of different ids never overlap, so each byte is looked at once.
      s.idRunStart = id;
      s.idRunEnd = id;
      for (std::size_t next; (next = WordCharEnd(page, s.idRunEnd)) != kNone;) s.idRunEnd = next;
    }
    const std::size_t marker = s.markers.From(s.idRunEnd);
    if (marker >= lineEnd) continue;
    const std::size_t titleStart = marker + kTitleMarker.size();
    const std::size_t close = s.closings.From(titleStart);
    if (close >= lineEnd) continue;

    s.pos = close + 1;
    return EntryMatch{open, close + 1, page.substr(id, s.idRunEnd - id),
                      page.substr(titleStart, close - titleStart)};
  }
}

std::vector<EntryMatch> EntryMatches(std::string_view page) {
  EntryMatcher matcher(page);
  std::vector<EntryMatch> matches;
  while (std::optional<EntryMatch> match = matcher.Next()) matches.push_back(*match);
  return matches;
}

}  // namespace eplist::patterns
