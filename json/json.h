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
//
// Ownership: a Node is a small view (like std::string_view). The nodes of a parsed text,
// and the characters they show, belong to the Document that the parse returned; they stay
// valid while that Document lives, and the Document holds the text that it was parsed from.
// Nodes built in code with Node::Make... view storage that their caller keeps alive.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace eplist::json {

// Every failure of the reader and of node access.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Kind : std::uint8_t {
  Object,
  Array,
  String,
  Integer,  // any size; kept as its decimal text
  Float,    // a number with a fraction or an exponent
  Boolean,
  Null,
  Undefined,  // a member that was written without a value
};

struct Member;

class Node {
 public:
  using Member = json::Member;

  Node() = default;  // null

  Kind kind() const { return kind_; }

  // String: its characters (UTF-8). Integer: its canonical decimal digits with "-" when negative.
  std::string_view text() const {
    return kind_ == Kind::String || kind_ == Kind::Integer ? std::string_view(chars_, size_)
                                                           : std::string_view();
  }
  double number() const { return kind_ == Kind::Float ? number_ : 0; }   // Float
  bool boolean() const { return kind_ == Kind::Boolean && size_ != 0; }  // Boolean
  std::span<const Node> elements() const {                               // Array
    return kind_ == Kind::Array ? std::span<const Node>(elements_, size_) : std::span<const Node>();
  }
  std::span<const Member> members() const;  // Object, in document order

  // Views of the caller's storage, which must outlive the node.
  static Node MakeObject(std::span<const Member> members);
  static Node MakeArray(std::span<const Node> elements);
  static Node MakeString(std::string_view value);
  static Node MakeInteger(std::string_view digits);
  static Node MakeFloat(double value);
  static Node MakeBoolean(bool value);
  static Node MakeNull() { return Node(); }
  static Node MakeUndefined();

 private:
  Kind kind_ = Kind::Null;
  std::uint32_t size_ = 0;  // characters, elements or members; 1 for true
  union {
    const char* chars_ = nullptr;
    const Node* elements_;
    const Member* members_;
    double number_;
  };
};

struct Member {
  std::string_view first;  // the name
  Node second;             // the value
};

inline std::span<const Member> Node::members() const {
  return kind_ == Kind::Object ? std::span<const Member>(members_, size_) : std::span<const Member>();
}

namespace internal {
struct Storage;
class Reader;
}  // namespace internal

// A parsed text: its root node and everything the nodes show. Moving it keeps every node
// and view valid; destroying it frees them all at once (no walk of the tree).
class Document {
 public:
  Document();
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  const Node& root() const { return root_; }
  operator const Node&() const& { return root_; }
  // A node of a temporary document would dangle at once.
  operator const Node&() const&& = delete;

 private:
  friend class internal::Reader;
  std::unique_ptr<internal::Storage> storage_;
  Node root_;
};

// Parses `text` as exactly one object (or one array); white space and comments may stand
// around it, anything else fails with JsonError. Nesting deeper than kMaxDepth fails too.
// A text given by view is copied into the document; one given by value is moved there.
constexpr std::size_t kMaxDepth = 1000;
Document ParseObject(std::string&& text);
Document ParseObject(std::string_view text);
inline Document ParseObject(const char* text) { return ParseObject(std::string_view(text)); }
Document ParseArray(std::string&& text);
Document ParseArray(std::string_view text);
inline Document ParseArray(const char* text) { return ParseArray(std::string_view(text)); }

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

// The same without layout: no line breaks, no indentation, no blank after a colon. Its size
// follows the tree's, where the indentation of a deep tree grows with the square of its depth.
std::string WriteCompact(const Node& node);

}  // namespace eplist::json
