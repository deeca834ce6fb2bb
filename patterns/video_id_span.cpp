#include "patterns/patterns.h"
namespace eplist::patterns { std::string VideoIdSpan(std::string_view) { return {}; } }  // stub
