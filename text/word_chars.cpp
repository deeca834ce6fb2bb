#include "text/text.h"
namespace eplist::text {
bool IsWordChar(char32_t c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }  // stub
}
