// Compact text of a node for comparisons in the tests: kinds stay visible (a float is
// "f:" and its shortest text, an undefined member "undefined"), strings are quoted with
// non-printable bytes as \xNN.
#pragma once

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include "json/json.h"

namespace eplist::json::testing {

inline std::string Quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c < 0x20 || c == '"' || c == '\\') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

inline std::string Shape(const Node& node) {
  switch (node.kind()) {
    case Kind::Object: {
      std::string out = "{";
      for (const auto& [name, value] : node.members()) {
        if (out.size() > 1) out += ',';
        out += Quote(name) + ":" + Shape(value);
      }
      return out + "}";
    }
    case Kind::Array: {
      std::string out = "[";
      for (const Node& e : node.elements()) {
        if (out.size() > 1) out += ',';
        out += Shape(e);
      }
      return out + "]";
    }
    case Kind::String:
      return Quote(node.text());
    case Kind::Integer:
      return std::string(node.text());
    case Kind::Float: {
      char buf[64];
      auto r = std::to_chars(buf, buf + sizeof buf, node.number());
      return "f:" + std::string(buf, r.ptr);
    }
    case Kind::Boolean:
      return node.boolean() ? "true" : "false";
    case Kind::Null:
      return "null";
    case Kind::Undefined:
      return "undefined";
  }
  return "?";
}

}  // namespace eplist::json::testing
