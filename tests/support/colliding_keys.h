// Keys that an unkeyed hash sends to one slot: what a server that knows the hash can send.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace eplist::testing {

// `count` keys ("k0", "k1", ... as found) whose `unkeyedHash` is 0 in its low bits under a
// table of `slots` slots (a power of two), and so under every smaller table too.
template <typename Hash>
std::vector<std::string> CollidingKeys(std::size_t count, std::size_t slots, Hash unkeyedHash) {
  std::vector<std::string> keys;
  char buffer[24] = "k";
  for (std::uint64_t n = 0; keys.size() < count; ++n) {
    char* const end = std::to_chars(buffer + 1, buffer + sizeof buffer, n).ptr;
    const std::string_view key(buffer, static_cast<std::size_t>(end - buffer));
    if ((unkeyedHash(key) & (slots - 1)) == 0) keys.emplace_back(key);
  }
  return keys;
}

}  // namespace eplist::testing
