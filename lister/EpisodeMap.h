// The episode list of one series: an insertion-ordered map from video id to label.
#pragma once

#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace eplist {

class EpisodeMap {
 public:
  using Entry = std::pair<std::string, std::optional<std::string>>;  // video id, label

  // Adds the entry after all earlier ones. std::invalid_argument when the video id is
  // absent or already present; the map is then left as it was.
  void Insert(const std::optional<std::string>& videoId, std::optional<std::string> label);

  // Every entry in insertion order.
  const std::vector<Entry>& Entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
  std::unordered_set<std::string> keys_;
};

// "01", "02", ..., "99", "100": the decimal digits of n, at least two of them.
std::string SequenceLabel(long long n);

}  // namespace eplist
