// The play-info answer read two ways and compared: what a reading gives (its list, or its
// failure as the user sees it reported), and whether the round trip through split pieces
// breaks one of the answer's videos apart, the one fault that the direct reading mends.
#pragma once

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "lister/EpisodeMap.h"
#include "lister/FailureReport.h"

namespace eplist::testing {

using PlayInfoEntries = std::vector<std::pair<std::string, std::optional<std::string>>>;

struct PlayInfoOutcome {
  std::optional<PlayInfoEntries> list;  // nothing when the reading fails
  std::string failure;                  // the failure report: kind and message
  bool operator==(const PlayInfoOutcome&) const = default;
};

template <typename Read>
PlayInfoOutcome ReadOutcome(Read read, const std::string& answer) {
  EpisodeMap map;
  try {
    read(answer, map);
  } catch (...) {
    PlayInfoOutcome failed{std::nullopt, DescribeUnhandled(std::current_exception())};
    ForgetCallFrames();
    return failed;
  }
  PlayInfoEntries entries;
  for (const auto& [videoId, label] : map.Entries()) entries.emplace_back(videoId, label);
  return {std::move(entries), {}};
}

inline bool HoldsArray(const json::Node& node) {
  std::vector<const json::Node*> pending{&node};
  while (!pending.empty()) {
    const json::Node* n = pending.back();
    pending.pop_back();
    if (n->kind() == json::Kind::Array) return true;
    for (const json::Member& m : n->members()) pending.push_back(&m.second);
  }
  return false;
}

// A video of the answer (as the direct reading finds them) that holds an array, or whose
// text less blanks and brackets holds "|" or "},{": the split cuts it where it should not.
inline bool SplitBreaksAVideo(const std::string& answer) {
  try {
    const json::Document root = json::ParseObject(answer);
    const json::Node* data = json::PathLookup(&root.root(), "data");
    if (data == nullptr) return false;
    std::optional<json::Document> reread;
    if (data->kind() != json::Kind::Object) {
      reread = json::ParseObject(json::NodeText(*data));
      data = &reread->root();
    }
    const json::Node* videos = json::PathLookup(data, "videos");
    std::vector<const json::Node*> pending;
    if (videos != nullptr) pending.push_back(videos);
    while (!pending.empty()) {
      const json::Node* video = pending.back();
      pending.pop_back();
      for (const json::Node& e : video->elements()) pending.push_back(&e);
      if (video->kind() != json::Kind::Object) continue;
      if (HoldsArray(*video)) return true;
      std::string text = json::WriteCompact(*video);
      std::erase_if(text, [](char c) { return c == ' ' || c == '[' || c == ']'; });
      if (text.find('|') != std::string::npos || text.find("},{") != std::string::npos) return true;
    }
  } catch (const json::JsonError&) {
  }
  return false;
}

}  // namespace eplist::testing
