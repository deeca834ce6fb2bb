#include "lister/EpisodeMap.h"

#include <stdexcept>

#include "text/text.h"

namespace eplist {

void EpisodeMap::Insert(const std::optional<std::string>& videoId, std::optional<std::string> label) {
  if (!videoId) throw std::invalid_argument("Value cannot be null. (Parameter 'key')");
  if (!keys_.insert(*videoId).second)
    throw std::invalid_argument("An item with the same key has already been added. Key: " +
                                text::CleanServerText(*videoId));
  entries_.emplace_back(*videoId, std::move(label));
}

std::string SequenceLabel(long long n) {
  std::string digits = std::to_string(n);
  return digits.size() < 2 ? "0" + digits : digits;
}

}  // namespace eplist
