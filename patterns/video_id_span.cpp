#include <cstring>

#include "patterns/patterns.h"

namespace eplist::patterns {

namespace {
constexpr std::string_view kOpen = "&vid=";
constexpr std::string_view kClose = "&ptag='";

// What the episode page's clean-up removes; none of it occurs in the two markers.
bool IsRemoved(char c) { return c == '\n' || c == ' ' || c == '\t' || c == '"'; }

// The end of `marker` matched at `at` when removed characters are skipped between its
// characters, or npos. `at` holds the marker's first character.
std::size_t MatchSkipping(std::string_view page, std::size_t at, std::string_view marker) {
  std::size_t i = at + 1;
  for (std::size_t k = 1; k < marker.size(); ++k, ++i) {
    while (i < page.size() && IsRemoved(page[i])) ++i;
    if (i >= page.size() || page[i] != marker[k]) return std::string_view::npos;
  }
  return i;
}

const char* FindAmpersand(std::string_view page, std::size_t from) {
  return from >= page.size()
             ? nullptr
             : static_cast<const char*>(std::memchr(page.data() + from, '&', page.size() - from));
}

const char* FindLastAmpersand(std::string_view page, std::size_t before) {
  return before == 0 ? nullptr : static_cast<const char*>(memrchr(page.data(), '&', before));
}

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

std::string VideoIdSpanOfCleanedPage(std::string_view page) {
  // The markers hold no removed character, so a marker of the cleaned page is its characters
  // in the page with removed ones between them. Each attempt stops at the first character
  // that is neither the marker's nor removed, and no '&' lies before that, so the attempts
  // never cover the same text twice: the pass is linear.
  std::size_t open = std::string_view::npos;
  std::size_t openEnd = 0;
  for (const char* a = FindAmpersand(page, 0); a != nullptr; a = FindAmpersand(page, open + 1)) {
    open = static_cast<std::size_t>(a - page.data());
    openEnd = MatchSkipping(page, open, kOpen);
    if (openEnd != std::string_view::npos) break;
  }
  if (openEnd == std::string_view::npos || open == std::string_view::npos) return {};

  std::size_t close = page.size();
  std::size_t closeEnd = std::string_view::npos;
  for (const char* a = FindLastAmpersand(page, close); a != nullptr; a = FindLastAmpersand(page, close)) {
    close = static_cast<std::size_t>(a - page.data());
    closeEnd = MatchSkipping(page, close, kClose);
    if (closeEnd != std::string_view::npos) break;
  }
  if (closeEnd == std::string_view::npos || close < openEnd) return {};
  // At least one kept character between the two markers.
  std::size_t between = openEnd;
  while (between < close && IsRemoved(page[between])) ++between;
  if (between == close) return {};

  std::string span;
  span.reserve(closeEnd - open);
  for (std::size_t i = open; i < closeEnd; ++i) {
    if (!IsRemoved(page[i])) span += page[i];
  }
  return span;
}

}  // namespace eplist::patterns
