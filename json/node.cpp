#include <utility>
#include <vector>

#include "json/json.h"

namespace eplist::json {

namespace {

bool HasContent(const Node& node) { return !node.elements().empty() || !node.members().empty(); }

}  // namespace

Node::~Node() {
  // Shallow trees go down by plain recursion, which is fastest; below kRecursionLimit the
  // rest of the tree is torn down through a work list so that depth never reaches the stack.
  constexpr int kRecursionLimit = 200;
  thread_local int depth = 0;
  if (depth < kRecursionLimit) {
    ++depth;
    elements_.clear();
    members_.clear();
    --depth;
    return;
  }

  // Only a node with a non-empty container below it could recurse; leaves end here.
  bool nested = false;
  for (const Node& e : elements_) nested = nested || HasContent(e);
  for (const Member& m : members_) nested = nested || HasContent(m.second);
  if (!nested) return;

  // Move every non-empty container into a work list, so that each node destroyed here
  // has only leaves left below it and the depth of the tree never reaches the call stack.
  std::vector<Node> pending;
  auto detach = [&pending](Node& node) {
    for (Node& e : node.elements_) {
      if (HasContent(e)) pending.push_back(std::move(e));
    }
    for (Member& m : node.members_) {
      if (HasContent(m.second)) pending.push_back(std::move(m.second));
    }
  };
  detach(*this);
  while (!pending.empty()) {
    Node node = std::move(pending.back());
    pending.pop_back();
    detach(node);
  }
}

Node Node::MakeObject(std::vector<Member> members) {
  Node n;
  n.kind_ = Kind::Object;
  n.members_ = std::move(members);
  return n;
}

Node Node::MakeArray(std::vector<Node> elements) {
  Node n;
  n.kind_ = Kind::Array;
  n.elements_ = std::move(elements);
  return n;
}

Node Node::MakeString(std::string value) {
  Node n;
  n.kind_ = Kind::String;
  n.text_ = std::move(value);
  return n;
}

Node Node::MakeInteger(std::string digits) {
  Node n;
  n.kind_ = Kind::Integer;
  n.text_ = std::move(digits);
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
  n.boolean_ = value;
  return n;
}

Node Node::MakeNull() { return Node(); }

Node Node::MakeUndefined() {
  Node n;
  n.kind_ = Kind::Undefined;
  return n;
}

}  // namespace eplist::json
