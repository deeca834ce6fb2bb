#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/writer_internal.h"

namespace eplist::json {

namespace internal {

// The fewest digits that read back, laid out plain for 1e-5 <= |x| < 1e15 and with an exponent
// outside that range (where plain text would run to long strings of zeros). Shortness alone
// would pick "1e+05" over "100000"; ids and labels read better plain.
void AppendShortestDouble(std::string& out, double value) {
  const double magnitude = std::fabs(value);
  const bool plain = magnitude == 0 || (magnitude >= 1e-5 && magnitude < 1e15);
  char buf[64];
  const auto result = std::to_chars(buf, buf + sizeof buf, value,
                                    plain ? std::chars_format::fixed : std::chars_format::scientific);
  out.append(buf, result.ptr);
}

namespace {

// Bytes that may need an escape: controls, the quote, the backslash, and the lead bytes of
// U+0085 (C2) and U+2028/U+2029 (E2).
constexpr std::array<bool, 256> MakeSpecialTable() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = true;
  t['"'] = t['\\'] = t[0xC2] = t[0xE2] = true;
  return t;
}
constexpr std::array<bool, 256> kSpecial = MakeSpecialTable();

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!kSpecial[c]) continue;
    const char* escape = nullptr;
    std::size_t skip = 1;
    char unicode[7] = "\\u00XX";
    if (c == '"') {
      escape = "\\\"";
    } else if (c == '\\') {
      escape = "\\\\";
    } else if (c < 0x20) {
      switch (c) {
        case '\b':
          escape = "\\b";
          break;
        case '\t':
          escape = "\\t";
          break;
        case '\n':
          escape = "\\n";
          break;
        case '\f':
          escape = "\\f";
          break;
        case '\r':
          escape = "\\r";
          break;
        default:
          unicode[4] = kHex[c >> 4];
          unicode[5] = kHex[c & 0xF];
          escape = unicode;
      }
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
      escape = "\\u0085";  // NEL, a line break to some readers
      skip = 2;
    } else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) & 0xFE) == 0xA8) {
      escape = static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      skip = 3;
    }
    if (escape == nullptr) continue;
    out.append(text.data() + run, i - run);
    out += escape;
    i += skip - 1;
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

}  // namespace internal

namespace {

void AppendScalar(std::string& out, const Node& node) {
  switch (node.kind()) {
    case Kind::String:
      internal::AppendQuoted(out, node.text());
      break;
    case Kind::Integer:
      out += node.text();
      break;
    case Kind::Float: {
      if (!std::isfinite(node.number())) {
        out += "null";  // JSON has no text for these
        break;
      }
      const std::size_t start = out.size();
      internal::AppendShortestDouble(out, node.number());
      // Keep a fraction on integral values so the text reads back as a float.
      if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
      break;
    }
    case Kind::Boolean:
      out += node.boolean() ? "true" : "false";
      break;
    case Kind::Null:
    case Kind::Undefined:  // no JSON text for a missing value; null keeps the output valid
    case Kind::Object:
    case Kind::Array:
      out += "null";
      break;
  }
}

void Indent(std::string& out, std::size_t level) {
  out += "\r\n";
  out.append(level * 2, ' ');
}

// Size of the indented form without escapes: one allocation for the output instead of a
// chain of doublings, which costs more than the writing on a heap the reader has churned.
std::size_t EstimateSize(const Node& root) {
  std::size_t size = 0;
  std::vector<std::pair<const Node*, std::size_t>> pending{{&root, 0}};
  while (!pending.empty()) {
    const auto [node, level] = pending.back();
    pending.pop_back();
    switch (node->kind()) {
      case Kind::Object:
        size += 4 + 2 * level;
        for (const Node::Member& m : node->members()) {
          size += m.first.size() + 7 + 2 * (level + 1);
          pending.emplace_back(&m.second, level + 1);
        }
        break;
      case Kind::Array:
        size += 4 + 2 * level;
        for (const Node& e : node->elements()) {
          size += 3 + 2 * (level + 1);
          pending.emplace_back(&e, level + 1);
        }
        break;
      case Kind::String:
        size += node->text().size() + 2;
        break;
      case Kind::Integer:
        size += node->text().size();
        break;
      default:
        size += 24;
    }
  }
  return size;
}

}  // namespace

namespace {

// Both forms by one walk; `indented` adds the line breaks, the indentation and the blank after
// each colon (a template argument, so that neither form tests it for every token).
template <bool indented>
std::string Write(const Node& root) {
  // An explicit stack instead of recursion: trees built in code have no depth limit.
  struct Frame {
    const Node* node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  std::string out;
  if constexpr (indented) out.reserve(EstimateSize(root));

  auto begin = [&](const Node& node) {
    if (node.kind() == Kind::Object) {
      if (node.members().empty()) {
        out += "{}";
      } else {
        out += '{';
        stack.push_back({&node, 0});
      }
    } else if (node.kind() == Kind::Array) {
      if (node.elements().empty()) {
        out += "[]";
      } else {
        out += '[';
        stack.push_back({&node, 0});
      }
    } else {
      AppendScalar(out, node);
    }
  };

  begin(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    const bool object = f.node->kind() == Kind::Object;
    const std::size_t count = object ? f.node->members().size() : f.node->elements().size();
    if (f.next == count) {
      if constexpr (indented) Indent(out, stack.size() - 1);
      out += object ? '}' : ']';
      stack.pop_back();
      continue;
    }
    if (f.next > 0) out += ',';
    if constexpr (indented) Indent(out, stack.size());
    const Node* child;
    if (object) {
      const Node::Member& m = f.node->members()[f.next];
      internal::AppendQuoted(out, m.first);
      out += indented ? ": " : ":";
      child = &m.second;
    } else {
      child = &f.node->elements()[f.next];
    }
    ++f.next;
    begin(*child);  // may grow the stack; `f` is not used after this
  }
  return out;
}

}  // namespace

std::string WriteIndented(const Node& root) { return Write<true>(root); }

std::string WriteCompact(const Node& root) { return Write<false>(root); }

}  // namespace eplist::json
