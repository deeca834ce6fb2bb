#include <algorithm>
#include <utility>

#include "json/json.h"
#include "json/reader_internal.h"

namespace eplist::json {

namespace internal {

Arena::~Arena() = default;

void Arena::Grow(std::size_t atLeast) {
  // Blocks double up to a few megabytes, so small documents stay small and large ones take
  // few allocations; a request larger than a block gets a block of its own.
  constexpr std::size_t kLargestBlock = std::size_t{4} << 20;
  const std::size_t size = std::max(atLeast, nextBlock_);
  nextBlock_ = std::min(nextBlock_ * 2, kLargestBlock);
  blocks_.push_back({std::make_unique_for_overwrite<std::byte[]>(size), size});
  next_ = blocks_.back().bytes.get();
  left_ = blocks_.back().size;
}

}  // namespace internal

namespace {

// Node sizes are 32-bit: texts and containers beyond that are refused, not cut short.
std::uint32_t Size32(std::size_t size) {
  if (size > UINT32_MAX) throw JsonError("A node cannot hold more than 4 Gi characters, elements or members");
  return static_cast<std::uint32_t>(size);
}

}  // namespace

Document::Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Node Node::MakeObject(std::span<const Member> members) {
  Node n;
  n.kind_ = Kind::Object;
  n.size_ = Size32(members.size());
  n.members_ = members.data();
  return n;
}

Node Node::MakeArray(std::span<const Node> elements) {
  Node n;
  n.kind_ = Kind::Array;
  n.size_ = Size32(elements.size());
  n.elements_ = elements.data();
  return n;
}

Node Node::MakeString(std::string_view value) {
  Node n;
  n.kind_ = Kind::String;
  n.size_ = Size32(value.size());
  n.chars_ = value.data();
  return n;
}

Node Node::MakeInteger(std::string_view digits) {
  Node n = MakeString(digits);
  n.kind_ = Kind::Integer;
  return n;
}

Node Node::MakeFloat(double value) {
  Node n;
  n.kind_ = Kind::Float;
  n.number_ = value;
  return n;
}

Node Node::MakeBoolean(bool value) {
  Node n;
  n.kind_ = Kind::Boolean;
  n.size_ = value ? 1 : 0;
  return n;
}

Node Node::MakeUndefined() {
  Node n;
  n.kind_ = Kind::Undefined;
  return n;
}

}  // namespace eplist::json
