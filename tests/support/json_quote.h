// JSON text for the scripts the tests hand to their loopback servers.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace eplist::testing {

// `text` as a JSON string literal; UTF-8 passes through as it is.
inline std::string JsonQuote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace eplist::testing
