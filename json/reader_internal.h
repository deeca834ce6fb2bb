// What the reader and the document share: the storage behind a document's nodes, and the
// reader entry for any root kind (the tool itself only reads objects and arrays; the tests
// use it to check scalar roots of conformance texts).
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace eplist::json::internal {

// Bump allocation in blocks that grow with the document: one allocation for many nodes,
// and a document is freed block by block, whatever the shape of its tree.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();

  void* Allocate(std::size_t size) {
    size = (size + kAlign - 1) & ~(kAlign - 1);
    if (size > left_) Grow(size);
    void* at = next_;
    next_ += size;
    left_ -= size;
    return at;
  }

  struct Block {
    std::unique_ptr<std::byte[]> bytes;
    std::size_t size = 0;
  };

 private:
  static constexpr std::size_t kAlign = alignof(std::max_align_t);
  void Grow(std::size_t atLeast);

  std::vector<Block> blocks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
  std::size_t nextBlock_ = 4096;
};

struct Storage {
  std::string text;  // a text handed over by value: strings without escapes are views into it
  Arena arena;       // node arrays, strings that needed rewriting, a text given by view
};

Document ParseAny(std::string_view text);

}  // namespace eplist::json::internal
