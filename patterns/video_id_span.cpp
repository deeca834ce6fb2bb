#include "patterns/patterns.h"

namespace eplist::patterns {

namespace {
constexpr std::string_view kOpen = "&vid=";
constexpr std::string_view kClose = "&ptag='";
}  // namespace

std::string VideoIdSpan(std::string_view text) {
  // Leftmost start is the first "&vid="; a later one only sees fewer closings after it, so
  // it can never succeed where the first failed. Greedy .+ then settles on the last closing,
  // which must leave at least one character between the two.
  const std::size_t open = text.find(kOpen);
  if (open == std::string_view::npos) return {};
  const std::size_t close = text.rfind(kClose);
  if (close == std::string_view::npos || close < open + kOpen.size() + 1) return {};
  return std::string(text.substr(open, close + kClose.size() - open));
}

}  // namespace eplist::patterns
