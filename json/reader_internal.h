// Reader entry for any root kind; the tool itself only reads objects and arrays, the tests
// use this to check scalar roots of conformance texts.
#pragma once

#include <string_view>

#include "json/json.h"

namespace eplist::json::internal {

Node ParseAny(std::string_view text);

}  // namespace eplist::json::internal
