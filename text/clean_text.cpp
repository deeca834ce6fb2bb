#include <algorithm>
#include <limits>

#include "text/text.h"

namespace eplist::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool IsLineLayout(char32_t c) { return c == U'\t' || c == U'\r' || c == U'\n'; }

char32_t NextLatin1(std::string_view text, std::size_t& pos) {
  return static_cast<unsigned char>(text[pos++]);
}

// The characters that `next` reads from `text`, controls replaced (but CR, LF and TAB when
// `keepLayout`), at most `limit` of them and then "…". Reads no further than it writes, so
// a huge text costs no more than its first characters.
template <class Next>
std::string Clean(std::string_view text, Next next, std::size_t limit, bool keepLayout) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + kEllipsis.size());
  std::size_t pos = 0;
  for (std::size_t count = 0; pos < text.size(); ++count) {
    if (count == limit) {
      out += kEllipsis;
      break;
    }
    char32_t c = next(text, pos);
    if (IsControl(c) && !(keepLayout && IsLineLayout(c))) c = kReplacement;
    AppendUtf8(out, c);
  }
  return out;
}

}  // namespace

std::string CleanServerText(std::string_view text, std::size_t limit) {
  return Clean(text, NextCodePoint, limit, false);
}

std::string CleanLatin1ServerText(std::string_view text, std::size_t limit) {
  return Clean(text, NextLatin1, limit, false);
}

std::string CleanTerminalText(std::string_view text) {
  return Clean(text, NextCodePoint, std::numeric_limits<std::size_t>::max(), true);
}

}  // namespace eplist::text
