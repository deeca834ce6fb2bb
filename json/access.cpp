/*
 * Reads values out of a parsed JSON Node tree by member name and first array entry. MemberLookup,
 * FirstEntry and ValueText throw JsonError on a missing node or the wrong kind, naming the kind
 * found, while PathLookup returns nullptr instead, so a chain of lookups can run on past a missing
 * step. NodeText renders any node, with objects and arrays as indented JSON. ValueText takes only
 * scalars and checks integers against the signed 64-bit range. Both spell booleans "True"/"False"
 * and write floats through the writer's shortest-double form.
 */
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "json/json.h"
#include "json/writer_internal.h"

namespace eplist::json {

namespace {

const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Object:
      return "an object";
    case Kind::Array:
      return "an array";
    case Kind::String:
      return "a string";
    case Kind::Integer:
      return "an integer";
    case Kind::Float:
      return "a float";
    case Kind::Boolean:
      return "a boolean";
    case Kind::Null:
      return "null";
    case Kind::Undefined:
      return "undefined";
  }
  return "an unknown node";
}

// Scans the members in order and returns the first whose name matches exactly, so with duplicate
// names the earliest wins; it returns nullptr when none matches.
const Node* FindMember(const Node& node, std::string_view name) {
  for (const Node::Member& m : node.members()) {
    if (m.first == name) return &m.second;
  }
  return nullptr;
}

std::string ShortestText(double value) {
  std::string out;
  internal::AppendShortestDouble(out, value);
  return out;
}

}  // namespace

// A member that is not there yields nullptr rather than an error; only a null node or a non-object
// throws.
const Node* MemberLookup(const Node* node, std::string_view name) {
  if (node == nullptr) throw JsonError("Cannot look up a member of a missing node");
  if (node->kind() != Kind::Object) {
    throw JsonError(std::string("Cannot look up a member of ") + KindName(node->kind()) + ": not an object");
  }
  return FindMember(*node, name);
}

const Node* PathLookup(const Node* node, std::string_view name) noexcept {
  if (node == nullptr || node->kind() != Kind::Object) return nullptr;
  return FindMember(*node, name);
}

const Node& FirstEntry(const Node* node) {
  if (node == nullptr) throw JsonError("Cannot take the first entry of a missing node");
  if (node->kind() != Kind::Array) {
    throw JsonError(std::string("Cannot take the first entry of ") + KindName(node->kind()) +
                    ": not an array");
  }
  if (node->elements().empty()) throw JsonError("Cannot take the first entry of an empty array");
  return node->elements().front();
}

std::string NodeText(const Node& node) {
  switch (node.kind()) {
    case Kind::Object:
    case Kind::Array:
      return WriteIndented(node);
    case Kind::String:
    case Kind::Integer:
      // Integers come back as their stored text with no range check, unlike in ValueText.
      return std::string(node.text());
    case Kind::Float:
      return ShortestText(node.number());
    case Kind::Boolean:
      return node.boolean() ? "True" : "False";
    case Kind::Null:
    case Kind::Undefined:
      return "";
  }
  return "";
}

std::optional<std::string> ValueText(const Node* node) {
  if (node == nullptr) throw JsonError("Cannot take the value of a missing node");
  switch (node->kind()) {
    case Kind::Object:
    case Kind::Array:
      throw JsonError(std::string("Cannot take the value of ") + KindName(node->kind()) +
                      ": only scalars have one");
    case Kind::String:
      return std::string(node->text());
    case Kind::Integer: {
      const std::string_view digits = node->text();
      std::int64_t value = 0;
      const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // The whole text must parse: "9223372036854775808" overflows and sets ec, and any trailing
      // text leaves ptr short of the end.
      if (ec != std::errc() || ptr != digits.data() + digits.size()) {
        // The digits are input text of any length: keep the message short.
        throw JsonError(
            "The integer " +
            (digits.size() > 24 ? std::string(digits.substr(0, 24)) + "..." : std::string(digits)) +
            " is beyond the signed 64-bit range");
      }
      // Returns the stored digits themselves rather than reformatting the parsed value.
      return std::string(digits);
    }
    case Kind::Float:
      return ShortestText(node->number());
    case Kind::Boolean:
      return node->boolean() ? "True" : "False";
    case Kind::Null:
    case Kind::Undefined:
      // Null and Undefined give no value, so they can be told apart from an empty string.
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace eplist::json
