// JSON reader, node model and writer in the dialect that the lister's services speak:
// standard JSON plus comments wherever white space may stand, a member without a value
// ("a":,) when another member follows it, and integers of any size.
//
// Choices the reader makes where plain JSON leaves room:
// - a later duplicate member replaces the earlier one's value at the earlier position;
// - "-0" as an integer is 0; a float beyond the double range fails, one below it becomes 0;
// - invalid UTF-8 inside a string becomes U+FFFD (one per maximal invalid subpart);
//   outside strings it is an unexpected character; a byte-order mark is not white space;
// - a lone surrogate escape becomes U+FFFD; strings are never reinterpreted (no dates).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace eplist::json {

// Every failure of the reader and of node access.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Kind {
  Object,
  Array,
  String,
  Integer,  // any size; kept as its decimal text
  Float,    // a number with a fraction or an exponent
  Boolean,
  Null,
  Undefined,  // a member that was written without a value
};

class Node {
 public:
  using Member = std::pair<std::string, Node>;

  Node() = default;
  Node(const Node&) = default;  // recursive: meant for trees no deeper than the reader makes
  Node(Node&&) noexcept = default;
  Node& operator=(const Node&) = default;
  Node& operator=(Node&&) noexcept = default;
  ~Node();  // tears deep trees down without deep recursion

  Kind kind() const { return kind_; }

  // String: its characters (UTF-8). Integer: its canonical decimal digits with "-" when negative.
  const std::string& text() const { return text_; }
  double number() const { return number_; }                        // Float
  bool boolean() const { return boolean_; }                        // Boolean
  const std::vector<Node>& elements() const { return elements_; }  // Array
  const std::vector<Member>& members() const { return members_; }  // Object, in document order

  static Node MakeObject(std::vector<Member> members);
  static Node MakeArray(std::vector<Node> elements);
  static Node MakeString(std::string value);
  static Node MakeInteger(std::string digits);
  static Node MakeFloat(double value);
  static Node MakeBoolean(bool value);
  static Node MakeNull();
  static Node MakeUndefined();

 private:
  Kind kind_ = Kind::Null;
  std::string text_;
  double number_ = 0;
  bool boolean_ = false;
  std::vector<Node> elements_;
  std::vector<Member> members_;
};

// Parses `text` as exactly one object (or one array); white space and comments may stand
// around it, anything else fails with JsonError. Nesting deeper than kMaxDepth fails too.
constexpr std::size_t kMaxDepth = 1000;
Node ParseObject(std::string_view text);
Node ParseArray(std::string_view text);

// Member lookup: nullptr when the object has no such member; JsonError when `node` is
// nullptr or not an object. Names are compared exactly.
const Node* MemberLookup(const Node* node, std::string_view name);

// Path lookup of a simple name: the member, or nullptr for a missing member and for any
// node that is not an object. Never fails.
const Node* PathLookup(const Node* node, std::string_view name) noexcept;

// First entry by position: JsonError unless `node` is a non-empty array.
const Node& FirstEntry(const Node* node);

// Node text: containers in the indented form, strings unquoted, null and undefined empty,
// numbers in their decimal form, booleans "True"/"False".
std::string NodeText(const Node& node);

// Value text of a scalar: nothing for null and undefined; JsonError for a missing node,
// a container, or an integer beyond the signed 64-bit range.
std::optional<std::string> ValueText(const Node* node);

// The indented form: two blanks a level, CR LF line breaks, one blank after each colon,
// "{}" and "[]" for empty containers, the root at level 0. A float is written as in its
// node text, so that it reads the same inside a container as on its own, and an integral
// one keeps a ".0" so that it reads back as a float ("100000.0"); an undefined member and a
// non-finite float are written as null, which keeps the output valid JSON.
std::string WriteIndented(const Node& node);

}  // namespace eplist::json
