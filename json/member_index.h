// The reader's index of a large object's members by name, for finding duplicates in linear time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace eplist::json::internal {

// Open addressing with linear probing; it holds positions only, so that adding a member costs
// no allocation beyond the occasional doubling. Names come from the server: the hash is keyed,
// so that no answer can gather them in one run of slots. Out of line: only objects past a
// dozen members use it, and the reader's loop stays small without it.
class MemberIndex {
 public:
  // Position of `name` among the `count` members at `members`, or `count` when absent.
  std::size_t Find(const Member* members, std::size_t count, std::string_view name) const;

  // Adds the last of the `count` members, which is known to be new.
  void AddLast(const Member* members, std::size_t count);

  // How far past their first slot the names stand, all together (for tests of hostile names).
  std::size_t ProbeSteps() const;

 private:
  static constexpr std::size_t kEmpty = SIZE_MAX;

  struct Slot {
    std::size_t at = kEmpty;
    std::size_t hash = 0;
  };

  void Place(const Member* members, std::size_t at);

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
};

}  // namespace eplist::json::internal
