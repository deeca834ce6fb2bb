/*
 * Tests EpisodeMap, which keeps video id keys with optional titles in insertion order. It refuses
 * a repeated key or an absent (nullopt) key. A refused Insert throws std::invalid_argument and
 * leaves the entries as they were. The message names the key with control bytes replaced by the
 * fffd bytes, and cuts a long key to 200 bytes followed by a three-byte mark. ProbeSteps exposes
 * the index's work, so keys built to collide can be shown to cost linear work. SequenceLabel pads
 * numbers to at least two digits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "lister/EpisodeMap.h"
#include "support/colliding_keys.h"

namespace eplist {
namespace {

TEST(EpisodeMap, KeepsInsertionOrderAndAbsentLabels) {
  EpisodeMap map;
  map.Insert("b", "02");
  map.Insert("a", "01");
  // Keys are case sensitive, so "A" does not repeat "a". The empty key is an ordinary key, and an
  // absent title is stored as nullopt.
  map.Insert("A", std::nullopt);
  map.Insert("", "x");
  const std::vector<EpisodeMap::Entry> expected = {{"b", "02"}, {"a", "01"}, {"A", std::nullopt}, {"", "x"}};
  EXPECT_EQ(std::vector<EpisodeMap::Entry>(map.Entries().begin(), map.Entries().end()), expected);
}

TEST(EpisodeMap, RepeatedOrMissingKeyFailsAndLeavesTheMapAsItWas) {
  EpisodeMap map;
  map.Insert("v1", "t");
  map.Insert("", "e");
  try {
    map.Insert("v1", "again");
    FAIL() << "a repeated key was accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("v1"), std::string::npos) << "the failure names the video id";
  }
  // "" was already added above, so this is a repeat. A nullopt key is refused even on first use.
  EXPECT_THROW(map.Insert("", "again"), std::invalid_argument);
  EXPECT_THROW(map.Insert(std::nullopt, "t"), std::invalid_argument);
  ASSERT_EQ(map.Entries().size(), 2u);
  EXPECT_EQ(map.Entries()[0].second, "t");
}

TEST(EpisodeMap, ARepeatedKeyIsNamedCleanAndShort) {
  struct Case {
    const char* name;
    std::string key;
    std::string shown;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // In the control case, ESC, BEL, CR, LF and the final two-byte sequence each become one fffd
  // sequence, and the printable bytes between them are kept. The huge key of 1 MiB is shown as its
  // first 200 bytes and the mark.
  const Case cases[] = {
      {"ordinary", "v1 \xE4\xB8\xAD", "v1 \xE4\xB8\xAD"},
      {"terminal controls", "a\x1B]0;t\x07\r\nb\xC2\x9B",
       "a" + fffd + "]0;t" + fffd + fffd + fffd + "b" + fffd},
      {"huge", std::string(1u << 20, 'k'), std::string(200, 'k') + "\xE2\x80\xA6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EpisodeMap map;
    map.Insert(c.key, "t");
    try {
      map.Insert(c.key, "again");
      FAIL() << "a repeated key was accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), "An item with the same key has already been added. Key: " + c.shown);
    }
  }
}

TEST(EpisodeMap, LongListsKeepOrderAndFindRepeats) {
  EpisodeMap map;
  map.Reserve(10);  // grows past what was reserved
  // A title is given only when i % 3 is nonzero. So i = 0 and 9999 check entries without a title,
  // and i = 1, 2 and 19999 check entries with one.
  for (int i = 0; i < 20000; ++i)
    map.Insert("v" + std::to_string(i),
               i % 3 ? std::optional<std::string>("t" + std::to_string(i)) : std::nullopt);
  ASSERT_EQ(map.Entries().size(), 20000u);
  for (int i : {0, 1, 2, 9999, 19999}) {
    EXPECT_EQ(map.Entries()[i].first, "v" + std::to_string(i));
    EXPECT_EQ(map.Entries()[i].second,
              i % 3 ? std::optional<std::string_view>("t" + std::to_string(i)) : std::nullopt);
  }
  for (int i : {0, 7, 19999})
    EXPECT_THROW(map.Insert("v" + std::to_string(i), "again"), std::invalid_argument);
  EXPECT_EQ(map.Entries().size(), 20000u);
}

TEST(EpisodeMap, KeysChosenToCollideStillTakeLinearWork) {
  // The unkeyed hash that the index once used: these keys would all start at slot 0, and
  // inserting them would take 0 + 1 + ... + 1023 steps.
  constexpr std::size_t kKeys = 1024;
  // Folds the 64-bit std::hash down to 32 bits. testing::CollidingKeys chooses the keys against
  // this function, not against the map's own hashing.
  const auto unkeyed = [](std::string_view key) {
    const std::size_t full = std::hash<std::string_view>{}(key);
    return static_cast<std::uint32_t>(full ^ (full >> 32));
  };
  // With a shared start slot, 1024 inserts would cost 0 + 1 + ... + 1023 = 523776 steps. The bound
  // checked below is 4 * 1024 = 4096.
  const std::vector<std::string> keys = testing::CollidingKeys(kKeys, 2 * kKeys, unkeyed);
  EpisodeMap map;
  for (const std::string& key : keys) map.Insert(key, "t");
  ASSERT_EQ(map.Entries().size(), kKeys);
  // About half a step a key at this load; a few steps a key at most.
  EXPECT_LT(map.ProbeSteps(), 4 * kKeys);
  EXPECT_THROW(map.Insert(keys[kKeys / 2], "again"), std::invalid_argument);
}

TEST(SequenceLabel, HasAtLeastTwoDigits) {
  // Numbers below 10 gain a leading zero, for example 9 becomes "09". 100 and above keep all their
  // digits.
  const std::pair<long long, const char*> cases[] = {
      {1, "01"}, {2, "02"}, {9, "09"}, {10, "10"}, {99, "99"}, {100, "100"}, {1000, "1000"}, {1234, "1234"}};
  for (const auto& [n, label] : cases) EXPECT_EQ(SequenceLabel(n), label) << n;
}

}  // namespace
}  // namespace eplist
