/*
 * Indexes an object's members by name: each slot keeps a position in the caller's member array and
 * that name's hash, and names are read back from the array, which may move between calls. AddLast
 * must take each new member in order.
 */
#include "json/member_index.h"

#include "text/keyed_hash.h"

namespace eplist::json::internal {

std::size_t MemberIndex::Find(const Member* members, std::size_t count, std::string_view name) const {
  if (slots_.empty()) return count;
  const std::size_t hash = text::KeyedHash(name);
  // The table is never more than half full, so an empty slot always ends the probe.
  for (std::size_t i = hash & mask_;; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (slot.at == kEmpty) return count;
    // The stored hash spares most visits to the member itself, which is far away in memory.
    if (slot.hash == hash && members[slot.at].first == name) return slot.at;
  }
}

void MemberIndex::AddLast(const Member* members, std::size_t count) {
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

std::size_t MemberIndex::ProbeSteps() const {
  std::size_t steps = 0;
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    // The mask wraps the distance around the table: a name whose first slot is 126 but which
    // stands in slot 1 counts 3.
    if (slots_[i].at != kEmpty) steps += (i - slots_[i].hash) & mask_;
  }
  return steps;
}

void MemberIndex::Place(const Member* members, std::size_t at) {
  const std::size_t hash = text::KeyedHash(members[at].first);
  std::size_t i = hash & mask_;
  while (slots_[i].at != kEmpty) i = (i + 1) & mask_;
  slots_[i] = {at, hash};
}

}  // namespace eplist::json::internal
