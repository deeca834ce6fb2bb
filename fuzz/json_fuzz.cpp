// Reader, writer and node access on arbitrary text: whatever reads must write, read back
// and write again to the same text, and every node must answer its accessors.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "check.h"
#include "json/json.h"

namespace {

using eplist::json::Document;
using eplist::json::JsonError;
using eplist::json::Kind;
using eplist::json::Node;

// Containers' node text is their whole indented form; writing it for every container of
// a deep tree would be quadratic, so only the first few are compared.
constexpr int kContainerTextBudget = 8;

bool IsCanonicalInteger(std::string_view digits) {
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || (digits.front() == '0' && digits.size() > 1)) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void CheckScalar(const Node& node) {
  std::string text;
  try {
    text = eplist::json::NodeText(node);
  } catch (const JsonError&) {
    fuzz::Fail("NodeText failed on a scalar");
  }
  fuzz::Check(fuzz::IsValidUtf8(text), "NodeText is not UTF-8", text);
  std::optional<std::string> value;
  bool failed = false;
  try {
    value = eplist::json::ValueText(&node);
  } catch (const JsonError&) {
    failed = true;
  }
  switch (node.kind()) {
    case Kind::String:
      fuzz::Check(!failed && value == node.text() && text == node.text(), "string value text", node.text());
      break;
    case Kind::Integer:
      fuzz::Check(IsCanonicalInteger(node.text()) && node.text() != "-0", "integer digits not canonical",
                  node.text());
      fuzz::Check(failed || value == node.text(), "integer value text", node.text());
      {
        const std::size_t digits = node.text().size() - (node.text().front() == '-' ? 1 : 0);
        // At most 18 digits always fit in 64 bits, more than 19 never do.
        fuzz::Check(digits > 18 || !failed, "a small integer has no value text", node.text());
        fuzz::Check(digits <= 19 || failed, "a huge integer has a value text", node.text());
      }
      break;
    case Kind::Null:
    case Kind::Undefined:
      fuzz::Check(!failed && !value.has_value() && text.empty(), "null and undefined have no text");
      break;
    case Kind::Boolean:
      fuzz::Check(!failed && value == text && text == (node.boolean() ? "True" : "False"), "boolean text");
      break;
    case Kind::Float:
      fuzz::Check(!failed && value.has_value(), "float value text");
      break;
    case Kind::Object:
    case Kind::Array:
      break;
  }
}

// Walks the tree without recursion: the reader allows depths that would be deep for the stack
// of an instrumented build.
void CheckNodes(const Node& root) {
  int containerTexts = 0;
  std::vector<std::pair<const Node*, std::size_t>> pending{{&root, 1}};  // node, container depth
  while (!pending.empty()) {
    const auto [nodePointer, depth] = pending.back();
    const Node& node = *nodePointer;
    pending.pop_back();
    const bool container = node.kind() == Kind::Object || node.kind() == Kind::Array;
    if (!container) {
      CheckScalar(node);
      continue;
    }
    bool threw = false;
    try {
      (void)eplist::json::ValueText(&node);
    } catch (const JsonError&) {
      threw = true;
    }
    fuzz::Check(threw, "ValueText of a container must fail");
    fuzz::Check(depth <= eplist::json::kMaxDepth, "containers nested deeper than the limit");
    if (containerTexts++ < kContainerTextBudget) {
      fuzz::Check(eplist::json::NodeText(node) == eplist::json::WriteIndented(node),
                  "NodeText of a container is its indented form");
    }
    if (node.kind() == Kind::Array) {
      if (node.elements().empty()) {
        bool failed = false;
        try {
          (void)eplist::json::FirstEntry(&node);
        } catch (const JsonError&) {
          failed = true;
        }
        fuzz::Check(failed, "FirstEntry of an empty array must fail");
      } else {
        fuzz::Check(&eplist::json::FirstEntry(&node) == &node.elements().front(), "FirstEntry");
      }
      for (const Node& element : node.elements()) pending.emplace_back(&element, depth + 1);
      continue;
    }
    std::unordered_set<std::string_view> names;
    for (const Node::Member& member : node.members()) {
      // A later duplicate replaces the earlier value, so names are unique after reading.
      fuzz::Check(names.insert(member.first).second, "duplicate member name", member.first);
      fuzz::Check(fuzz::IsValidUtf8(member.first), "member name is not UTF-8", member.first);
      fuzz::Check(eplist::json::MemberLookup(&node, member.first) == &member.second, "MemberLookup",
                  member.first);
      fuzz::Check(eplist::json::PathLookup(&node, member.first) == &member.second, "PathLookup",
                  member.first);
      pending.emplace_back(&member.second, depth + 1);
    }
  }
}

void RoundTrip(std::string_view input, bool object) {
  const auto parse = [object](std::string_view text) {
    return object ? eplist::json::ParseObject(text) : eplist::json::ParseArray(text);
  };
  Document root;
  try {
    root = parse(input);
  } catch (const JsonError&) {
    return;
  }
  fuzz::Check(root.root().kind() == (object ? Kind::Object : Kind::Array), "root of the wrong kind");
  const std::string first = eplist::json::WriteIndented(root);
  fuzz::Check(fuzz::IsValidUtf8(first), "indented form is not UTF-8", first);
  // A text handed over by value is read in place (views into it), one given by view is copied
  // first: both must give the same tree.
  const Document owned =
      object ? eplist::json::ParseObject(std::string(input)) : eplist::json::ParseArray(std::string(input));
  fuzz::Check(eplist::json::WriteIndented(owned) == first, "a text read in place gives another tree", first);
  Document again;
  try {
    again = parse(first);
  } catch (const JsonError& e) {
    fuzz::Fail(e.what(), first);
  }
  const std::string second = eplist::json::WriteIndented(again);
  fuzz::Check(first == second, "indented form changes when read back and written again", second);
  // The compact form reads back to the same tree, and is the indented one less its layout.
  const std::string compact = eplist::json::WriteCompact(root);
  Document fromCompact;
  try {
    fromCompact = parse(compact);
  } catch (const JsonError& e) {
    fuzz::Fail(e.what(), compact);
  }
  fuzz::Check(eplist::json::WriteIndented(fromCompact) == first, "compact form reads back to another tree",
              compact);
  fuzz::Check(compact.find_first_of("\r\n") == std::string::npos, "compact form has a line break", compact);
  CheckNodes(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  RoundTrip(input, true);
  RoundTrip(input, false);
  return 0;
}
