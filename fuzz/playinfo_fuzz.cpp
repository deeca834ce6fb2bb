// The play-info answer read straight from its parsed videos against the round trip of node
// text, split into pieces and one read per piece: wherever the round trip gives a list, the
// direct reading must give the same list, entry by entry.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "lister/EpisodeMap.h"
#include "lister/PlayInfoAnswer.h"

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

using Entries = std::vector<eplist::EpisodeMap::Entry>;

template <typename Read>
bool Run(Read read, const std::string& answer, eplist::EpisodeMap& map) {
  try {
    read(answer, map);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string answer = Answer(std::string_view(reinterpret_cast<const char*>(data), size));
  eplist::EpisodeMap bySplit;
  if (!Run(eplist::ReadPlayInfoAnswerBySplit, answer, bySplit)) return 0;
  eplist::EpisodeMap direct;
  fuzz::Check(Run(eplist::ReadPlayInfoAnswer, answer, direct),
              "the round trip gives a list, the direct reading fails", answer);
  const Entries expected(bySplit.Entries().begin(), bySplit.Entries().end());
  const Entries actual(direct.Entries().begin(), direct.Entries().end());
  fuzz::Check(actual.size() == expected.size(), "the lists differ in length", answer);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    fuzz::Check(actual[i] == expected[i], "an entry differs", answer);
  }
  return 0;
}
