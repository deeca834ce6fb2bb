// A keyed hash for the tool's hash tables. std::hash is unkeyed and the same in every run, so
// a server can choose ids or member names that all land in one slot and make every insert walk
// the whole table (a hang on a large answer). Under a key drawn at random for each process the
// slots cannot be aimed at from outside.
//
// SipHash-1-3, written here because the one library at hand that has it (OpenSSL, behind
// EVP_MAC) costs more to set up for each call than hashing a short key takes; inline, it
// costs a few nanoseconds for an id or a member name.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace eplist::text {

struct SipKey {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

namespace internal {

inline std::uint64_t LoadLittleEndian64(const char* at) {
  std::uint64_t v;
  std::memcpy(&v, at, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

inline std::uint64_t LoadLittleEndian32(const char* at) {
  std::uint32_t v;
  std::memcpy(&v, at, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// The `rest` (0 to 7) bytes at `at` as a little-endian number, by a few loads instead of a loop
// over the bytes: the loads may overlap, and an 8-byte load reaches back into the text before
// `at` when the whole text (`size`) is that long.
inline std::uint64_t LoadTail(const char* at, std::size_t rest, std::size_t size) {
  if (rest == 0) return 0;
  if (size >= 8) return LoadLittleEndian64(at + rest - 8) >> (64 - 8 * rest);
  if (rest >= 4) return LoadLittleEndian32(at) | LoadLittleEndian32(at + rest - 4) << (8 * (rest - 4));
  const auto byte = [at](std::size_t i) {
    return std::uint64_t{static_cast<unsigned char>(at[i])} << (8 * i);
  };
  return byte(0) | byte(rest / 2) | byte(rest - 1);
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;
  void Round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void Absorb(std::uint64_t m) {
    v3 ^= m;
    Round();
    v0 ^= m;
  }
};

}  // namespace internal

// SipHash-1-3 of `data` under `key`: one round per 8-byte block, three to finish.
inline std::uint64_t SipHash13(const SipKey& key, std::string_view data) {
  internal::SipState s{key.k0 ^ 0x736f6d6570736575, key.k1 ^ 0x646f72616e646f6d, key.k0 ^ 0x6c7967656e657261,
                       key.k1 ^ 0x7465646279746573};
  const char* p = data.data();
  const std::size_t blocks = data.size() / 8;
  for (std::size_t i = 0; i < blocks; ++i, p += 8) s.Absorb(internal::LoadLittleEndian64(p));
  // The last block: the remaining bytes, little-endian, under the length's low byte.
  s.Absorb(static_cast<std::uint64_t>(data.size()) << 56 |
           internal::LoadTail(p, data.size() % 8, data.size()));
  s.v2 ^= 0xff;
  s.Round();
  s.Round();
  s.Round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// This process's key, drawn once from the kernel's random source (getrandom); std::system_error
// when the kernel gives none.
const SipKey& ProcessHashKey();

// The hash that the tool's tables use.
inline std::uint64_t KeyedHash(std::string_view data) { return SipHash13(ProcessHashKey(), data); }

}  // namespace eplist::text
