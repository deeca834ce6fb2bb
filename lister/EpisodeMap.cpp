#include "lister/EpisodeMap.h"

#include <algorithm>
#include <functional>
#include <stdexcept>

#include "text/text.h"

namespace eplist {

void EpisodeMap::Insert(std::optional<std::string_view> videoId, std::optional<std::string_view> label) {
  if (!videoId) throw std::invalid_argument("Value cannot be null. (Parameter 'key')");
  if (entries_.size() >= UINT32_MAX - 1 || videoId->size() >= kNoLabel ||
      (label && label->size() >= kNoLabel))
    throw std::length_error("The episode list is too long.");
  if ((entries_.size() + 1) * 2 > index_.size()) GrowIndex(entries_.size() + 1);
  const std::size_t slot = Slot(*videoId);
  if (index_[slot] != 0)
    throw std::invalid_argument("An item with the same key has already been added. Key: " +
                                text::CleanServerText(*videoId));
  char* at = Store(videoId->size() + (label ? label->size() : 0));
  std::copy(videoId->begin(), videoId->end(), at);
  if (label) std::copy(label->begin(), label->end(), at + videoId->size());
  entries_.push_back({at, static_cast<std::uint32_t>(videoId->size()),
                      label ? static_cast<std::uint32_t>(label->size()) : kNoLabel});
  index_[slot] = static_cast<std::uint32_t>(entries_.size());
}

void EpisodeMap::Reserve(std::size_t entries) {
  entries_.reserve(entries);
  if (entries * 2 > index_.size()) GrowIndex(entries);
}

EpisodeMap::Entry EpisodeMap::At(std::size_t i) const {
  const Record& r = entries_[i];
  const std::string_view key(r.at, r.keySize);
  if (r.labelSize == kNoLabel) return {key, std::nullopt};
  return {key, std::string_view(r.at + r.keySize, r.labelSize)};
}

std::size_t EpisodeMap::Slot(std::string_view key) const {
  const std::size_t mask = index_.size() - 1;
  for (std::size_t i = std::hash<std::string_view>{}(key)&mask;; i = (i + 1) & mask) {
    if (index_[i] == 0 || KeyAt(index_[i] - 1) == key) return i;
  }
}

void EpisodeMap::GrowIndex(std::size_t entries) {
  std::size_t size = 16;
  while (size < entries * 2) size *= 2;
  index_.assign(size, 0);
  for (std::size_t i = 0; i < entries_.size(); ++i)
    index_[Slot(KeyAt(i))] = static_cast<std::uint32_t>(i + 1);
}

char* EpisodeMap::Store(std::size_t size) {
  constexpr std::size_t kBlock = std::size_t{64} << 10;
  if (size > left_) {
    const std::size_t block = std::max(size, kBlock);
    blocks_.push_back(std::make_unique_for_overwrite<char[]>(block));
    next_ = blocks_.back().get();
    left_ = block;
  }
  char* at = next_;
  next_ += size;
  left_ -= size;
  return at;
}

std::string SequenceLabel(long long n) {
  std::string digits = std::to_string(n);
  return digits.size() < 2 ? "0" + digits : digits;
}

}  // namespace eplist
