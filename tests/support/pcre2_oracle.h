// A backtracking reference engine (PCRE2) for the tests, benchmarks and fuzz targets that
// compare the matchers with the patterns they replace, and the UTF helpers it needs.
// Independent of the code under test on purpose, except for the word-character table, which
// is the definition of \w the matchers promise to follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace eplist::oracle {

// Length of the well-formed UTF-8 sequence (Unicode table 3-7) at `i` in `whole`, 0 when it is
// ill-formed; returns the length of its longest well-formed prefix, at least 1 (the maximal
// subpart when `whole` is 0).
std::size_t Utf8Prefix(std::string_view s, std::size_t i, std::size_t& whole);
// Length of the well-formed sequence at `i`, 0 when it is ill-formed.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i);
bool IsValidUtf8(std::string_view s);
// Code points of valid UTF-8; throws std::invalid_argument on anything else.
std::vector<char32_t> CodePoints(std::string_view utf8);

struct Utf16Text {
  std::u16string units;
  std::vector<std::size_t> unitAt;  // UTF-8 byte offset -> UTF-16 unit offset
};
// Valid UTF-8 to UTF-16; throws std::invalid_argument on anything else.
Utf16Text ToUtf16(std::string_view utf8);

// \w as text::IsWordChar defines it, spelled out as BMP ranges for a pattern without UTF.
std::string WordClass();
// The mobile list page's entry pattern: group 1 the video id, group 2 the title.
std::string EntryPattern();
// The video id span; wants dotAll.
inline constexpr std::string_view kSpanPattern = "&vid=(.+)&ptag='";

enum class Outcome { Match, NoMatch, LimitHit };

struct Settings {
  bool dotAll = false;
  bool jit = false;  // throws when the engine has no JIT
  // Step budget: hostile inputs make a backtracking engine go polynomial.
  std::uint32_t matchLimit = 10'000'000;
  std::uint32_t depthLimit = 10'000'000;
};

// One compiled pattern without UTF and with LF as the only newline: over `char` every byte is
// a character, over `char16_t` every UTF-16 unit is one (surrogate halves are never \w).
template <typename Unit>
class Regex {
 public:
  Regex(std::string_view asciiPattern, const Settings& settings = {});
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Searches from `start`; on a match, the offsets of the whole match and of each group
  // (begin, end pairs) go to `groups`. Throws when the engine fails for another reason.
  Outcome Match(std::basic_string_view<Unit> subject, std::size_t start, std::vector<std::size_t>& groups);

 private:
  struct Engine;
  std::unique_ptr<Engine> engine_;
};

// Every match, each search starting where the previous match ended; nullopt when the engine
// ran out of its budget. Throws on an empty match, which would loop.
std::optional<std::vector<std::vector<std::size_t>>> AllMatches(Regex<char16_t>& regex,
                                                                std::u16string_view subject);

}  // namespace eplist::oracle
