// The play-info answer read straight from its parsed videos against the round trip of node
// text, split into pieces and one read per piece: wherever the round trip gives a list, the
// direct reading must give the same list, entry by entry; wherever both fail, the same failure
// report (kind and message); and the direct reading may give a list where the round trip fails
// only when the split breaks a video apart.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "lister/PlayInfoAnswer.h"
#include "support/play_info_outcome.h"

namespace {

// The input as a JSON string body: the answer may give `data` as a string of JSON text.
std::string Escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    if (static_cast<unsigned char>(c) < 0x20) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

// The first byte chooses how much of the answer around the videos the input spells out.
std::string Answer(std::string_view input) {
  if (input.empty()) return {};
  const std::string_view videos = input.substr(1);
  switch (static_cast<unsigned char>(input[0]) % 4) {
    case 0:
      return std::string(videos);
    case 1:
      return "{\"data\": {\"videos\": " + std::string(videos) + "}}";
    case 2:
      return "{\"data\": {\"videos\": [" + std::string(videos) + "]}}";
    default:
      return "{\"data\": \"{\\\"videos\\\": [" + Escaped(videos) + "]}\"}";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string answer = Answer(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto bySplit = eplist::testing::ReadOutcome(eplist::ReadPlayInfoAnswerBySplit, answer);
  const std::size_t roundTrips = eplist::RoundTripsTaken();
  const auto direct = eplist::testing::ReadOutcome(eplist::ReadPlayInfoAnswer, answer);
  if (bySplit.list) {
    fuzz::Check(direct.list.has_value(), "the round trip gives a list, the direct reading fails", answer);
    fuzz::Check(eplist::RoundTripsTaken() == roundTrips, "the direct reading needed the round trip", answer);
    fuzz::Check(direct.list->size() == bySplit.list->size(), "the lists differ in length", answer);
    fuzz::Check(*direct.list == *bySplit.list, "an entry differs", answer);
  } else if (direct.list) {
    fuzz::Check(eplist::testing::SplitBreaksAVideo(answer),
                "the direct reading gives a list where the round trip fails for another reason", answer);
  } else {
    fuzz::Check(direct.failure == bySplit.failure, "the failure reports differ", answer);
  }
  return 0;
}
