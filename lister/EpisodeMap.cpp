/*
 * Keeps an insertion-ordered map from video id to optional label. Insert copies each id and its
 * label side by side into character blocks taken from Store, appends a Record, and files the entry
 * number with the key's hash in an open-addressing index that is probed linearly. The index stays
 * a power of two at least twice the entry count, so a probe always reaches a free slot. Entries
 * are read back by number through At.
 */
#include "lister/EpisodeMap.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <stdexcept>

#include "text/keyed_hash.h"
#include "text/text.h"

namespace eplist {

void EpisodeMap::Insert(std::optional<std::string_view> videoId, std::optional<std::string_view> label) {
  if (!videoId) throw std::invalid_argument("Value cannot be null. (Parameter 'key')");
  // Entry numbers plus one must fit in 32 bits, and kNoLabel marks an absent label, so no size may
  // reach it; every check comes before any change.
  if (entries_.size() >= UINT32_MAX - 1 || videoId->size() >= kNoLabel ||
      (label && label->size() >= kNoLabel))
    throw std::length_error("The episode list is too long.");
  // Grown before probing, so the slot found belongs to the final index: with 8 entries in 16
  // slots, the ninth needs 18 > 16, and the index becomes 32.
  if ((entries_.size() + 1) * 2 > index_.size()) GrowIndex(entries_.size() + 1);
  const std::uint32_t hash = Hash(*videoId);
  const std::size_t slot = Slot(*videoId, hash);
  if (index_[slot] != 0)
    throw std::invalid_argument("An item with the same key has already been added. Key: " +
                                text::CleanServerText(*videoId));
  char* at = Store(videoId->size() + (label ? label->size() : 0));
  std::copy(videoId->begin(), videoId->end(), at);
  if (label) std::copy(label->begin(), label->end(), at + videoId->size());
  entries_.push_back({at, static_cast<std::uint32_t>(videoId->size()),
                      label ? static_cast<std::uint32_t>(label->size()) : kNoLabel});
  // Entry number plus one, so the held value is never 0, even for entry 0 with hash 0.
  index_[slot] = std::uint64_t{hash} << 32 | entries_.size();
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

std::uint32_t EpisodeMap::Hash(std::string_view key) {
  // Keyed: ids come from the server, which must not be able to choose colliding ones.
  return static_cast<std::uint32_t>(text::KeyedHash(key));
}

std::size_t EpisodeMap::ProbeSteps() const {
  const std::size_t mask = index_.size() - 1;
  std::size_t steps = 0;
  for (std::size_t i = 0; i < index_.size(); ++i) {
    // Distance from the home slot, wrapped by the mask: in 16 slots, a key held at slot 1 whose
    // hash maps to slot 15 counts 2.
    if (index_[i] != 0) steps += (i - (index_[i] >> 32)) & mask;
  }
  return steps;
}

std::size_t EpisodeMap::Slot(std::string_view key, std::uint32_t hash) const {
  const std::size_t mask = index_.size() - 1;
  // Ends because the index is never more than half full.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const std::uint64_t held = index_[i];
    if (held == 0) return i;
    // The stored hash spares most visits to the key itself, which lies elsewhere in memory.
    if (held >> 32 == hash && KeyAt((held & UINT32_MAX) - 1) == key) return i;
  }
}

void EpisodeMap::GrowIndex(std::size_t entries) {
  std::size_t size = 16;
  while (size < entries * 2) size *= 2;
  // Placed again by their stored hashes: no key is read to grow.
  std::vector<std::uint64_t> old(size, 0);
  old.swap(index_);
  const std::size_t mask = size - 1;
  for (const std::uint64_t held : old) {
    if (held == 0) continue;
    std::size_t i = (held >> 32) & mask;
    while (index_[i] != 0) i = (i + 1) & mask;
    index_[i] = held;
  }
}

char* EpisodeMap::Store(std::size_t size) {
  constexpr std::size_t kBlock = std::size_t{64} << 10;
  if (size > left_) {
    const std::size_t block = std::max(size, kBlock);
    // An id and label larger than a block get a block of their own, and the rest of the current
    // block is left unused.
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
  char digits[24];
  char* begin = digits + 1;  // room for the leading "0"
  char* const end = std::to_chars(begin, std::end(digits), n).ptr;
  // 7 gives "7", one character, so a "0" goes into the spare first character to make "07"; -5
  // gives "-5" and stays as it is.
  if (end - begin < 2) *--begin = '0';
  return std::string(begin, end);
}

}  // namespace eplist
