// Pieces of the writer that the node text functions share.
#pragma once

#include <string>
#include <string_view>

namespace eplist::json::internal {

// The shortest text that reads back as the same double ("1" for 1.0), locale-independent.
void AppendShortestDouble(std::string& out, double value);

// `text` in double quotes with the writer's escapes.
void AppendQuoted(std::string& out, std::string_view text);

}  // namespace eplist::json::internal
