#include "patterns/patterns.h"
namespace eplist::patterns { std::vector<EntryMatch> EntryMatches(std::string_view) { return {}; } }  // stub
