// The episode list of one series: an insertion-ordered map from video id to label.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace eplist {

class EpisodeMap {
 public:
  using Entry = std::pair<std::string_view, std::optional<std::string_view>>;  // video id, label

  // Adds the entry after all earlier ones. std::invalid_argument when the video id is
  // absent or already present; the map is then left as it was.
  void Insert(std::optional<std::string_view> videoId, std::optional<std::string_view> label);

  // Room for this many entries, so that a long list grows its index once.
  void Reserve(std::size_t entries);

  // Every entry in insertion order; the views stay valid until the map changes.
  class EntryList {
   public:
    class Iterator {
     public:
      using iterator_category = std::forward_iterator_tag;
      using value_type = Entry;
      using difference_type = std::ptrdiff_t;
      using pointer = void;
      using reference = Entry;
      Iterator() = default;
      Iterator(const EpisodeMap* map, std::size_t at) : map_(map), at_(at) {}
      Entry operator*() const { return map_->At(at_); }
      Iterator& operator++() {
        ++at_;
        return *this;
      }
      Iterator operator++(int) { return Iterator(map_, at_++); }
      bool operator==(const Iterator& other) const { return at_ == other.at_; }

     private:
      const EpisodeMap* map_ = nullptr;
      std::size_t at_ = 0;
    };
    explicit EntryList(const EpisodeMap& map) : map_(map) {}
    Iterator begin() const { return {&map_, 0}; }
    Iterator end() const { return {&map_, size()}; }
    std::size_t size() const { return map_.entries_.size(); }
    Entry operator[](std::size_t at) const { return map_.At(at); }

   private:
    const EpisodeMap& map_;
  };
  EntryList Entries() const { return EntryList(*this); }

  // How far past their first slot the keys stand in the index, all together: the work that
  // finding every key once takes beyond one look each (for tests of hostile key sets).
  std::size_t ProbeSteps() const;

 private:
  // Keys and labels stand in blocks of characters that never move, each key directly followed
  // by its label, so that an entry costs its characters and 16 bytes and a long list is never
  // copied to grow; the index holds entry numbers only.
  struct Record {
    const char* at;  // the key's first character
    std::uint32_t keySize;
    std::uint32_t labelSize;  // kNoLabel for an absent label
  };
  static constexpr std::uint32_t kNoLabel = UINT32_MAX;

  Entry At(std::size_t i) const;
  std::string_view KeyAt(std::size_t i) const { return {entries_[i].at, entries_[i].keySize}; }
  static std::uint32_t Hash(std::string_view key);
  std::size_t Slot(std::string_view key, std::uint32_t hash) const;  // where `key` is, or its free slot
  void GrowIndex(std::size_t entries);
  char* Store(std::size_t size);  // room for `size` characters

  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
  std::vector<Record> entries_;
  std::vector<std::uint64_t> index_;  // key hash << 32 | entry number + 1, or 0 for a free slot
};

// "01", "02", ..., "99", "100": the decimal digits of n, at least two of them.
std::string SequenceLabel(long long n);

}  // namespace eplist
