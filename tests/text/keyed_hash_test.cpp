/*
 * Checks the keyed hash against OpenSSL's SIPHASH MAC, configured for one compression round and
 * three finishing rounds, over random keys and data of every length from 0 to 40 bytes. It also
 * checks that the per-process key is a single stable object that is not all zero and that
 * KeyedHash uses it.
 */
#include "text/keyed_hash.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <string_view>

namespace eplist::text {
namespace {

// OpenSSL's SipHash with one compression round and three finishing rounds, as the reference.
std::uint64_t ReferenceSipHash13(const SipKey& key, std::string_view data) {
  // The key goes in as 16 little-endian bytes, k0 first and then k1, which is the byte order
  // SipHash gives its two 64-bit key halves.
  unsigned char keyBytes[16];
  for (int i = 0; i < 8; ++i) {
    keyBytes[i] = static_cast<unsigned char>(key.k0 >> (8 * i));
    keyBytes[8 + i] = static_cast<unsigned char>(key.k1 >> (8 * i));
  }
  const std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "SIPHASH", nullptr),
                                                              &EVP_MAC_free);
  const std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)> ctx(EVP_MAC_CTX_new(mac.get()),
                                                                      &EVP_MAC_CTX_free);
  // An output size of 8 selects the 64-bit form of SipHash, matching SipHash13's return type.
  unsigned int size = 8;
  unsigned int cRounds = 1;
  unsigned int dRounds = 3;
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_SIZE, &size),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &cRounds),
                               OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &dRounds), OSSL_PARAM_END};
  unsigned char out[8];
  std::size_t outSize = 0;
  EXPECT_EQ(EVP_MAC_init(ctx.get(), keyBytes, sizeof keyBytes, params), 1);
  EXPECT_EQ(EVP_MAC_update(ctx.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()), 1);
  EXPECT_EQ(EVP_MAC_final(ctx.get(), out, &outSize, sizeof out), 1);
  EXPECT_EQ(outSize, 8u);
  std::uint64_t value = 0;
  // The 8 output bytes are read back little-endian, so the value compares directly with
  // SipHash13's integer.
  for (int i = 7; i >= 0; --i) value = value << 8 | out[i];
  return value;
}

TEST(KeyedHash, IsSipHash13) {
  // A fixed seed makes every run draw the same keys and data, so a failure can be reproduced.
  std::mt19937_64 random(7);
  // Every tail length, across several blocks, with keys and bytes of every value.
  for (std::size_t size = 0; size <= 40; ++size) {
    // Eight rounds per size vary the key and the bytes, so each tail length of 0 to 7 is met with
    // several block counts and contents.
    for (int round = 0; round < 8; ++round) {
      const SipKey key{random(), random()};
      std::string data(size, '\0');
      for (char& c : data) c = static_cast<char>(random());
      SCOPED_TRACE(testing::Message() << "size " << size << ", round " << round);
      ASSERT_EQ(SipHash13(key, data), ReferenceSipHash13(key, data));
    }
  }
}

TEST(KeyedHash, TheProcessKeyIsDrawnOnceAndIsNotZero) {
  const SipKey& key = ProcessHashKey();
  // The same address on both calls shows that the key is stored once and is not drawn again.
  EXPECT_EQ(&key, &ProcessHashKey());
  EXPECT_TRUE(key.k0 != 0 || key.k1 != 0);
  EXPECT_EQ(KeyedHash("v1"), SipHash13(key, "v1"));
}

}  // namespace
}  // namespace eplist::text
