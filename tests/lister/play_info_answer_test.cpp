/*
 * Compares ReadPlayInfoAnswer, the direct reading of an answer, with ReadPlayInfoAnswerBySplit,
 * the round trip. testing::ReadOutcome runs each one and gives either a list of id and title
 * entries or a failure report. A direct reading that gives a list must not take a round trip,
 * which RoundTripsTaken shows. Where SplitBreaksAVideo reports that the split breaks a video, only
 * the direct reading gives a list. Everywhere else both outcomes must match, down to the failure
 * text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lister/PlayInfoAnswer.h"
#include "support/play_info_outcome.h"

namespace eplist {
namespace {

using Entries = testing::PlayInfoEntries;
using testing::ReadOutcome;

// Wraps a videos value in the answer's data object; for example, Videos("[]") gives {"data":
// {"videos": []}}.
std::string Videos(const std::string& videos) { return "{\"data\": {\"videos\": " + videos + "}}"; }

// One answer text, the list the direct reading must give, and whether the split reading must give
// the identical outcome.
struct Case {
  const char* name;
  std::string answer;
  std::optional<Entries> expected;  // nullopt: a failure
  bool splitAgrees;                 // the round trip gives the same list, or fails with the same report
};

TEST(ReadPlayInfoAnswer, GivesTheRoundTripsListAndMendsItsBreaks) {
  // In the first case, only the text of is_trailer after blanks and brackets are removed decides.
  // "1", 1, 1.0, " 1 ", "[1]" and ["1"] are trailers and are dropped, while "0", "", "01", true, 2
  // and null are kept as videos.
  const Case cases[] = {
      {"trailers by value text",
       Videos(R"([{"is_trailer": "1"}, {"is_trailer": 1}, {"is_trailer": 1.0}, {"is_trailer": " 1 "},
                  {"is_trailer": "[1]"}, {"is_trailer": ["1"]},
                  {"is_trailer": "0", "v_id": "a", "v_title": "A"}, {"is_trailer": "", "v_id": "b", "v_title": "B"},
                  {"is_trailer": "01", "v_id": "c", "v_title": "C"}, {"is_trailer": true, "v_id": "d", "v_title": "D"},
                  {"is_trailer": 2, "v_id": "e", "v_title": "E"}, {"is_trailer": null, "v_id": "f", "v_title": "F"}])"),
       Entries{{"a", "A"}, {"b", "B"}, {"c", "C"}, {"d", "D"}, {"e", "E"}, {"f", "F"}}, true},
      {"texts lose spaces and brackets",
       Videos(R"([{"is_trailer": "0", "v_id": " v [1] ", "v_title": "第 1 集 [HD]"}])"),
       Entries{{"v1", "第1集HD"}}, true},
      {"names lose them too; the later of two equal names wins",
       Videos(R"([{"is_trailer": "0", "v_id ": "first", "[v_id]": "second", "v _title": "t"}])"),
       Entries{{"second", "t"}}, true},
      {"numbers, null and a one-element array",
       Videos(
           R"([{"is_trailer": 0, "v_id": 12, "v_title": null}, {"is_trailer": "0", "v_id": [["x"]], "v_title": [1.5]}])"),
       Entries{{"12", std::nullopt}, {"x", "1.5"}}, true},
      {"an empty array member has no value",
       Videos(R"([{"is_trailer": "0", "v_id": "a", "v_title": [], "n": 1}])"), Entries{{"a", std::nullopt}},
       true},
      {"videos as one object", Videos(R"({"is_trailer": "0", "v_id": "only", "v_title": "t"})"),
       Entries{{"only", "t"}}, true},
      {"arrays of arrays are flattened",
       Videos(
           R"([[{"is_trailer": "0", "v_id": "a", "v_title": "1"}], [[{"is_trailer": "0", "v_id": "b", "v_title": "2"}]]])"),
       Entries{{"a", "1"}, {"b", "2"}}, true},
      {"data as a string",
       R"({"data": "{\"videos\": [{\"is_trailer\": \"0\", \"v_id\": \"s\", \"v_title\": \"t\"}]}"})",
       Entries{{"s", "t"}}, true},
      {"a trailer needs no id",
       Videos(
           R"([{"is_trailer": "1", "v_id": "same"}, {"is_trailer": "0", "v_id": "same", "v_title": "t"}])"),
       Entries{{"same", "t"}}, true},

      {"empty list", Videos("[]"), std::nullopt, true},
      {"empty nested list", Videos(R"([[], {"is_trailer": "0", "v_id": "a", "v_title": "t"}])"), std::nullopt,
       true},
      {"an element that is not an object",
       Videos(R"([{"is_trailer": "0", "v_id": "a", "v_title": "t"}, "x"])"), std::nullopt, true},
      {"repeated id",
       Videos(
           R"([{"is_trailer": "0", "v_id": "a", "v_title": "1"}, {"is_trailer": "0", "v_id": "a", "v_title": "2"}])"),
       std::nullopt, true},
      {"no is_trailer", Videos(R"([{"v_id": "a", "v_title": "t"}])"), std::nullopt, true},
      {"null id", Videos(R"([{"is_trailer": "0", "v_id": null, "v_title": "t"}])"), std::nullopt, true},
      {"object title", Videos(R"([{"is_trailer": "0", "v_id": "a", "v_title": {}}])"), std::nullopt, true},
      {"no data", R"({"videos": []})", std::nullopt, true},
      {"data a number", R"({"data": 1})", std::nullopt, true},
      {"data null", R"({"data": null})", std::nullopt, true},
      {"data an array", R"({"data": [{"videos": []}]})", std::nullopt, true},
      {"no videos", R"({"data": {"list": []}})", std::nullopt, true},
      {"a video id beyond 64 bits",
       Videos(R"([{"is_trailer": "0", "v_id": 18446744073709551616, "v_title": "t"}])"), std::nullopt, true},
      {"a trailer mark that is an object", Videos(R"([{"is_trailer": {}, "v_id": "a", "v_title": "t"}])"),
       std::nullopt, true},
      {"videos a string", R"({"data": {"videos": "x"}})", std::nullopt, true},

      // Where the round trip breaks a video apart, the direct reading reads it whole.
      {"a bar in a title", Videos(R"([{"is_trailer": "0", "v_id": "a", "v_title": "第1集 | 上"}])"),
       Entries{{"a", "第1集|上"}}, false},
      {"a split mark in a title", Videos(R"([{"is_trailer": "0", "v_id": "a", "v_title": "x}, {y"}])"),
       Entries{{"a", "x},{y"}}, false},
      {"a bar in a name", Videos(R"([{"is_trailer": "0", "v_id": "a", "x|y": 1, "v_title": "t"}])"),
       Entries{{"a", "t"}}, false},
      {"an array of two that is not read",
       Videos(R"([{"is_trailer": "0", "v_id": "a", "tags": ["x", "y"], "v_title": "t"}])"),
       Entries{{"a", "t"}}, false},
      {"objects in an array that is not read",
       Videos(R"([{"is_trailer": "0", "v_id": "a", "v_title": "t", "more": [{"p": 1}, {"q": 2}]}])"),
       Entries{{"a", "t"}}, false},
      {"an empty array as the last member", Videos(R"([{"is_trailer": "0", "v_id": "a", "v_title": []}])"),
       Entries{{"a", std::nullopt}}, false},
      {"a mended video beside a failure fails as the round trip does",
       Videos(
           R"([{"is_trailer": "0", "v_id": "a", "v_title": "x|y"}, {"is_trailer": "0", "v_id": "a", "v_title": "t"}])"),
       std::nullopt, true},
      {"an array of two that is read fails",
       Videos(R"([{"is_trailer": "0", "v_id": "a", "v_title": ["x", "y"]}])"), std::nullopt, true},
  };
  // The count is read before the direct reading, so a round trip taken inside it shows as a
  // change. The split reading runs afterwards, so its own trip is not counted.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t roundTrips = RoundTripsTaken();
    const testing::PlayInfoOutcome direct = ReadOutcome(ReadPlayInfoAnswer, c.answer);
    if (c.expected) {
      EXPECT_EQ(RoundTripsTaken(), roundTrips) << "a list is read directly";
    }
    const testing::PlayInfoOutcome bySplit = ReadOutcome(ReadPlayInfoAnswerBySplit, c.answer);
    EXPECT_EQ(direct.list, c.expected);
    // When the split breaks a video, the split reading must give no list, and SplitBreaksAVideo
    // must confirm the break.
    if (c.splitAgrees) {
      EXPECT_EQ(direct, bySplit);
    } else {
      EXPECT_EQ(bySplit.list, std::nullopt);
      EXPECT_TRUE(testing::SplitBreaksAVideo(c.answer));
    }
  }
}

// Both readings must fail with the same report, byte for byte. A root that is not an object names
// the byte found and gives Path, line and position; for example, [[], video] reports ','. A
// missing member is named, and a repeated id carries the EpisodeMap message.
TEST(ReadPlayInfoAnswer, FailsInTheRoundTripsOwnWords) {
  const std::string kJson = "Unhandled Exception: eplist::json::JsonError: ";
  const std::string kNotAnObject = kJson + "Error reading the root: expected an object ({) but found ";
  const std::string video = R"({"is_trailer": "0", "v_id": "a", "v_title": "t"})";
  const std::pair<std::string, std::string> cases[] = {
      {Videos("[]"), kJson + "Unexpected end of input while reading an object. Path '', line 1, position 1."},
      {Videos("[[], " + video + "]"), kNotAnObject + ",. Path '', line 1, position 1."},
      {Videos(R"(["x"])"), kNotAnObject + "\". Path '', line 1, position 1."},
      {Videos(R"("x")"), kNotAnObject + "x. Path '', line 1, position 1."},
      {Videos(R"([{"is_trailer": "0", "v_title": "t"}])"), kJson + "The answer has no member 'v_id'."},
      {Videos(R"([{"is_trailer": "0", "v_id": 99999999999999999999, "v_title": "t"}])"),
       kJson + "The integer 99999999999999999999 is beyond the signed 64-bit range"},
      {Videos("[" + video + ", " + video + "]"),
       "Unhandled Exception: std::invalid_argument: An item with the same key has already been added. Key: "
       "a"},
      {R"({"data": [1]})", kNotAnObject + "[. Path '', line 1, position 1."},
  };
  for (const auto& [answer, report] : cases) {
    SCOPED_TRACE(answer);
    EXPECT_EQ(ReadOutcome(ReadPlayInfoAnswer, answer).failure, report);
    EXPECT_EQ(ReadOutcome(ReadPlayInfoAnswerBySplit, answer).failure, report);
  }
}

// Random answers made of the members and values that matter: wherever the round trip gives a
// list, the direct reading gives the same one; wherever both fail, the same report; and the
// direct reading gives a list where the round trip fails only for a video that the split breaks.
TEST(ReadPlayInfoAnswer, AgreesWithTheRoundTripOnRandomAnswers) {
  // The three members read, under names that the split may bring back to them, and others.
  const std::vector<std::vector<const char*>> readNames = {
      {"is_trailer", "is_trailer ", "[is_trailer]"}, {"v_id", "v _id"}, {"v_title", "[v_title]"}};
  // The other names include v_id itself, which gives a video two v_id members, and x|y, whose bar
  // the split breaks.
  const char* const otherNames[] = {"tags", "x|y", "v_id", "duration"};
  // "\"a\"" appears twice among the 23 values, so it is drawn with chance 2/23, and repeated ids
  // across videos come up more often.
  const char* const values[] = {"\"1\"",   "1",       "1.0",       "\"0\"", "0",     "\" 1 \"",
                                "[\"1\"]", "[]",      "[[]]",      "null",  "\"a\"", "\"b c\"",
                                "\"[d]\"", "[\"e\"]", "[[\"f\"]]", "{}",    "[1,2]", "12",
                                "\"g|h\"", "\"},{\"", "true",      "[{}]",  "\"a\""};
  // A fixed seed draws the same 4000 answers on every run, so an answer printed by a failing
  // ASSERT can be reproduced.
  std::mt19937 random(20251217);
  int listed = 0;
  int mended = 0;
  for (int i = 0; i < 4000; ++i) {
    std::string videos;
    // Each answer has 1 to 3 videos. Each video holds one variant of each read name plus 0 to 2
    // other names, shuffled, with a random value for each name.
    const int count = 1 + static_cast<int>(random() % 3);
    for (int v = 0; v < count; ++v) {
      std::vector<std::string> names;
      for (const auto& variants : readNames) names.push_back(variants[random() % variants.size()]);
      for (int extra = static_cast<int>(random() % 3); extra > 0; --extra)
        names.push_back(otherNames[random() % std::size(otherNames)]);
      std::shuffle(names.begin(), names.end(), random);
      std::string video = "{";
      for (const std::string& name : names) {
        if (video.size() > 1) video += ", ";
        video += "\"" + name + "\": " + values[random() % std::size(values)];
      }
      video += "}";
      // One video in eight is wrapped in its own array to reach the flattening of nested arrays.
      if (random() % 8 == 0) video = "[" + video + "]";
      videos += (v > 0 ? ", " : "") + video;
    }
    // A lone video is sent as a bare object one time in four; every other answer sends an array.
    const std::string answer = random() % 4 == 0 && count == 1 ? Videos(videos) : Videos("[" + videos + "]");
    // The split reading runs before the count is read, so only a round trip inside the direct
    // reading can change it.
    const testing::PlayInfoOutcome bySplit = ReadOutcome(ReadPlayInfoAnswerBySplit, answer);
    const std::size_t roundTrips = RoundTripsTaken();
    const testing::PlayInfoOutcome direct = ReadOutcome(ReadPlayInfoAnswer, answer);
    if (direct.list) {
      ASSERT_EQ(RoundTripsTaken(), roundTrips) << answer;
    }
    if (bySplit.list) ++listed;
    // A direct list where the split fails counts as mended and must come from a video that the
    // split breaks. Every other pair, lists or failures, must be equal.
    if (!bySplit.list && direct.list) {
      ++mended;
      ASSERT_TRUE(testing::SplitBreaksAVideo(answer)) << answer;
    } else {
      ASSERT_EQ(direct, bySplit) << answer;
    }
  }
  // The generator must give lists, mended videos and failures often enough to compare.
  EXPECT_GT(listed, 400);
  EXPECT_GT(mended, 400);
  // With listed + mended below 3600 out of 4000, more than 400 answers fail in both readings.
  EXPECT_LT(listed + mended, 3600);
}

}  // namespace
}  // namespace eplist
