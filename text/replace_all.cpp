/*
 * Replaces every match of from with to in one left-to-right pass.
 */
#include "text/text.h"

namespace eplist::text {

std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // An empty from would match at every position without advancing, so the text is returned
  // unchanged.
  if (from.empty()) return std::string(text);
  std::string result;
  result.reserve(text.size());
  std::size_t pos = 0;
  // Searching resumes after each match, so from "aa" in "aaa" replaces only the first two letters.
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    result.append(text, pos, hit - pos);
    result.append(to);
  }
  result.append(text, pos);
  return result;
}

}  // namespace eplist::text
