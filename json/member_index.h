// The reader's index of a large object's members by name, for finding duplicates in linear time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "text/keyed_hash.h"

namespace eplist::json::internal {

// Open addressing with linear probing; it holds positions only, so that adding a member costs
// no allocation beyond the occasional doubling. Names come from the server: the hash is keyed,
// so that no answer can gather them in one run of slots.
class MemberIndex {
 public:
  // Position of `name` among the `count` members at `members`, or `count` when absent.
  std::size_t Find(const Member* members, std::size_t count, std::string_view name) const {
    if (slots_.empty()) return count;
    const std::size_t hash = Hash(name);
    for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
      const Slot& slot = slots_[i];
      if (slot.at == kEmpty) return count;
      // The stored hash spares most visits to the member itself, which is far away in memory.
      if (slot.hash == hash && members[slot.at].first == name) return slot.at;
    }
  }

  // Adds the last of the `count` members, which is known to be new.
  void AddLast(const Member* members, std::size_t count) {
    if (count * 2 > slots_.size()) {
      std::size_t size = 64;
      while (size < count * 4) size *= 2;
      slots_.assign(size, Slot{});
      mask_ = size - 1;
      for (std::size_t i = 0; i < count; ++i) Place(members, i);
    } else {
      Place(members, count - 1);
    }
  }

  // How far past their first slot the names stand, all together (for tests of hostile names).
  std::size_t ProbeSteps() const {
    std::size_t steps = 0;
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].at != kEmpty) steps += (i - slots_[i].hash) & mask_;
    }
    return steps;
  }

 private:
  static constexpr std::size_t kEmpty = SIZE_MAX;

  static std::size_t Hash(std::string_view name) { return text::KeyedHash(name); }

  struct Slot {
    std::size_t at = kEmpty;
    std::size_t hash = 0;
  };

  void Place(const Member* members, std::size_t at) {
    const std::size_t hash = Hash(members[at].first);
    std::size_t i = hash & mask_;
    while (slots_[i].at != kEmpty) i = (i + 1) & mask_;
    slots_[i] = {at, hash};
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace eplist::json::internal
