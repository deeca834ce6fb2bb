#include "text/text.h"
namespace eplist::text {
std::string DecodeBody(std::string_view bytes) { return std::string(bytes); }  // stub
std::string DecodeUtf8(std::string_view bytes) { return std::string(bytes); }  // stub
char32_t NextCodePoint(std::string_view s, std::size_t& pos) { return static_cast<unsigned char>(s[pos++]); }  // stub
}
