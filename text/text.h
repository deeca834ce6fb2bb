// Text helpers shared by the lister and the platform stand-ins.
// All text inside the tool is UTF-8; these functions never throw for any input.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace eplist::text {

// Decodes a response body: a leading byte-order mark of UTF-8, UTF-32 LE, UTF-16 LE or
// UTF-16 BE (tested in that order) chooses the encoding and is dropped; any other body is
// UTF-8. Invalid input becomes U+FFFD (one per maximal invalid subpart). Returns UTF-8.
std::string DecodeBody(std::string_view bytes);
// The same, reusing the body's own storage when it is valid UTF-8 (with or without its mark),
// as bodies mostly are: no second copy of a large body.
std::string DecodeBody(std::string&& bytes);

// Decodes UTF-8 without looking for a byte-order mark; invalid bytes become U+FFFD.
std::string DecodeUtf8(std::string_view bytes);

// Reads the code point at `pos` of valid UTF-8 and advances `pos` past it.
char32_t NextCodePoint(std::string_view utf8, std::size_t& pos);

// A word character: a Basic Multilingual Plane code point whose general category is a
// letter, a non-spacing mark, a decimal digit or connector punctuation. Characters outside
// that plane never are (they are judged as two surrogate halves).
bool IsWordChar(char32_t codePoint);

// IsWordChar for an ASCII character, where only letters, digits and "_" are word characters.
inline bool IsAsciiWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Ordinal replacement of every occurrence, left to right, never searching inserted text.
std::string ReplaceAll(std::string_view text, std::string_view from, std::string_view to);

// Appends the UTF-8 form of a code point (at most U+10FFFF).
void AppendUtf8(std::string& out, char32_t codePoint);

// How many characters of a server's text a message shows before it is cut.
constexpr std::size_t kServerTextLimit = 200;

// A server's text (UTF-8, possibly invalid) made fit to stand inside a message: invalid
// bytes and every control character (C0 with TAB, CR and LF, DEL and C1) become U+FFFD, so
// that the text can neither drive a terminal nor start a line of its own; past `limit`
// characters it is cut and ends with "…".
std::string CleanServerText(std::string_view text, std::size_t limit = kServerTextLimit);

// The same for Latin-1 text, where every byte is one character (a status line's reason).
std::string CleanLatin1ServerText(std::string_view text, std::size_t limit = kServerTextLimit);

// Text bound for a terminal: valid UTF-8 whose only control characters are CR, LF and TAB;
// invalid bytes and every other control character become U+FFFD.
std::string CleanTerminalText(std::string_view text);

}  // namespace eplist::text
