// The mobile page's entry matcher against a backtracking engine that judges UTF-16 units,
// as the pattern's original engine did; and, on raw bytes, the bounds every match keeps.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "patterns/patterns.h"
#include "text/text.h"

namespace {

using eplist::patterns::EntryMatch;

// Every match checked by CheckBounds must start with this text.
constexpr std::string_view kOpening = "<li class=\"item\"";

// Tests for a byte of the form 10xxxxxx. An offset equal to the size gives false, so the end of
// the page counts as a character boundary.
bool IsContinuation(std::string_view s, std::size_t i) {
  return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80;
}

// What every match must satisfy whatever the bytes are.
void CheckBounds(std::string_view page, const std::vector<EntryMatch>& matches) {
  // Each match must begin at or after the previous one's end, so the list must be in order and
  // without overlaps. Also, begin < end rules out empty matches.
  std::size_t previousEnd = 0;
  for (const EntryMatch& m : matches) {
    fuzz::Check(previousEnd <= m.begin && m.begin < m.end && m.end <= page.size(),
                "match out of order or bounds");
    const std::string_view whole = page.substr(m.begin, m.end - m.begin);
    fuzz::Check(whole.starts_with(kOpening) && whole.back() == '<', "match without opening or closing",
                whole);
    fuzz::Check(whole.find('\n') == std::string_view::npos, "match over a line end", whole);
    // The title may be empty, since find of an empty view succeeds, but the video id may not.
    fuzz::Check(!m.videoId.empty() && whole.find(m.videoId) != std::string_view::npos, "video id", whole);
    fuzz::Check(whole.find(m.title) != std::string_view::npos, "title", whole);
    previousEnd = m.end;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  // Raw bytes may not be UTF-8, so only the bounds are checked here.
  CheckBounds(raw, eplist::patterns::EntryMatches(raw));

  // Pages are decoded before matching.
  const std::string page = eplist::text::DecodeUtf8(raw);
  fuzz::Check(fuzz::IsValidUtf8(page), "DecodeUtf8 gave invalid UTF-8", page);
  const std::vector<EntryMatch> actual = eplist::patterns::EntryMatches(page);
  CheckBounds(page, actual);

  // Static, so the pattern is compiled once and reused for every input.
  static fuzz::Regex<char16_t> entry(fuzz::EntryPattern(), fuzz::Budget());
  const fuzz::Utf16Text units = fuzz::ToUtf16(page);
  const auto expected = fuzz::AllMatches(entry, units.units);
  // The engine ran out of its budget, so the comparison is skipped.
  if (!expected) return 0;

  fuzz::Check(actual.size() == expected->size(), "match count differs from the backtracking engine's", page);
  for (std::size_t i = 0; i < actual.size(); ++i) {
    const EntryMatch& m = actual[i];
    // g holds begin and end pairs: g[0..1] is the whole match, g[2..3] the video id and g[4..5]
    // the title.
    const std::vector<std::size_t>& g = (*expected)[i];
    // unitAt gives a continuation byte the unit of its character's first byte. So an offset inside
    // a character would still map cleanly, and it must be rejected before the mapping is used.
    fuzz::Check(!IsContinuation(page, m.begin) && !IsContinuation(page, m.end), "offset inside a character",
                page);
    fuzz::Check(units.unitAt[m.begin] == g[0] && units.unitAt[m.end] == g[1],
                "match offsets differ from the backtracking engine's", page);
    fuzz::Check(fuzz::ToUtf16(m.videoId).units == units.units.substr(g[2], g[3] - g[2]),
                "video id differs from the backtracking engine's", m.videoId);
    fuzz::Check(fuzz::ToUtf16(m.title).units == units.units.substr(g[4], g[5] - g[4]),
                "title differs from the backtracking engine's", m.title);
  }
  return 0;
}
