// Pieces of the writer that the node text functions share.
#pragma once

#include <string>
#include <string_view>

namespace eplist::json::internal {

// The shortest text that reads back as the same double ("1" for 1.0), locale-independent:
// plain decimal for 1e-5 <= |x| < 1e15 ("100000", "0.00001"), an exponent outside ("1e+15").
void AppendShortestDouble(std::string& out, double value);

// `text` in double quotes with the writer's escapes.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace eplist::json::internal
