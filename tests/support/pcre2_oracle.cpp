/*
 * Holds the reference side of the differential tests: UTF-8 decoding helpers, a UTF-8 to UTF-16
 * conversion with a table from bytes to units, the entry pattern with a word class built from
 * text::IsWordChar, and a wrapper over PCRE2's 8- and 16-bit calls. Regex<Unit> owns an Engine
 * that derives from the Pcre2 specialization for its width. Its constructor compiles with LF as
 * the only newline and sets the match and depth limits, and Match sorts return codes into Match,
 * NoMatch and LimitHit. AllMatches calls Match again from the end of each match to list every
 * non-overlapping match.
 */
#include "support/pcre2_oracle.h"

// Width 0 makes PCRE2 give only the names with an _8 or _16 suffix, so both widths can be used in
// this one file.
#define PCRE2_CODE_UNIT_WIDTH 0
#include <pcre2.h>

#include <cstdio>
#include <stdexcept>

#include "text/text.h"

namespace eplist::oracle {

// Returns how many bytes from i form a valid start of one sequence, always at least 1. It sets
// whole to the full length only when the sequence is complete, and to 0 otherwise; for example, a
// three-byte lead followed by one good byte at the end of s returns 2 with whole 0. i must be
// below s.size(), because at(i) is read unchecked.
std::size_t Utf8Prefix(std::string_view s, std::size_t i, std::size_t& whole) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  whole = 0;
  if (b < 0x80) {
    whole = 1;
    return 1;
  }
  std::size_t length = 0;
  // Lead bytes E0, ED, F0 and F4 narrow this range, which rules out overlong forms, surrogate code
  // points and values above 0x10FFFF. Later bytes are only checked against 0x80 to 0xBF.
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;
    if (b == 0xED) high = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;
  } else {
    // Bytes 0x80 to 0xC1 and 0xF5 to 0xFF start no sequence, so they are consumed alone with whole
    // 0.
    return 1;
  }
  std::size_t taken = 1;
  if (i + 1 < s.size() && at(i + 1) >= low && at(i + 1) <= high) {
    taken = 2;
    while (taken < length && i + taken < s.size() && at(i + taken) >= 0x80 && at(i + taken) <= 0xBF) ++taken;
  }
  if (taken == length) whole = length;
  return taken;
}

// 0 means no complete valid sequence starts at i.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  std::size_t whole = 0;
  Utf8Prefix(s, i, whole);
  return whole;
}

// An empty string counts as valid.
bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = Utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// Keeps the lead byte's payload bits by a mask chosen by length, then shifts in 6 bits for each
// continuation byte. For example, 0xD0 0x90 gives (0x10 << 6) | 0x10 = 0x410.
std::vector<char32_t> CodePoints(std::string_view utf8) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t n = Utf8SequenceLength(utf8, i);
    if (n == 0) throw std::invalid_argument("not UTF-8 at byte " + std::to_string(i));
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

// unitAt holds one entry per byte plus one. Every byte of a sequence maps to the index of its
// first unit, and the last entry holds the total count, so byte end offsets map to unit end
// offsets. Code points above 0xFFFF become a surrogate pair from the 20 bits left after
// subtracting 0x10000; 0x10000 itself becomes 0xD800 0xDC00.
Utf16Text ToUtf16(std::string_view utf8) {
  Utf16Text out;
  out.unitAt.assign(utf8.size() + 1, 0);
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t n = Utf8SequenceLength(utf8, i);
    if (n == 0) throw std::invalid_argument("not UTF-8 at byte " + std::to_string(i));
    const char32_t cp = CodePoints(utf8.substr(i, n)).front();
    for (std::size_t k = 0; k < n; ++k) out.unitAt[i + k] = out.units.size();
    if (cp > 0xFFFF) {
      out.units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out.units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out.units += static_cast<char16_t>(cp);
    }
    i += n;
  }
  out.unitAt[utf8.size()] = out.units.size();
  return out;
}

// Walks every BMP code point and merges runs of word characters into \x{lo}-\x{hi} ranges. For
// example, word characters 0x30 to 0x39 plus 0x41 give [\x{30}-\x{39}\x{41}-\x{41}]. Code points
// above 0xFFFF are never put in the class.
std::string WordClass() {
  std::string out = "[";
  for (char32_t cp = 0; cp <= 0xFFFF; ++cp) {
    if (!text::IsWordChar(cp)) continue;
    char32_t last = cp;
    while (last < 0xFFFF && text::IsWordChar(last + 1)) ++last;
    char range[40];
    std::snprintf(range, sizeof range, "\\x{%X}-\\x{%X}", static_cast<unsigned>(cp),
                  static_cast<unsigned>(last));
    out += range;
    cp = last;
  }
  return out + "]";
}

// The lazy .*? parts make each match take the nearest href=, vid= and title marker after the
// opening. Without dot-all, '.' stops at LF, which is why an LF splits an entry. Group 1 is the
// id; group 2 is the title up to the first '<'.
std::string EntryPattern() {
  return "<li class=\"item\".*?href=.*?vid=(" + WordClass() + "+).*?\"title\">(.*?)<";
}

namespace {

// Falls back to the bare number when PCRE2 has no message for the code.
std::string ErrorText(int code) {
  PCRE2_UCHAR8 message[256];
  if (pcre2_get_error_message_8(code, message, sizeof message) < 0) return std::to_string(code);
  return reinterpret_cast<const char*>(message);
}

// Every resource-limit code counts as LimitHit, so callers can tell a spent budget from a true
// no-match. Other negative codes throw. The ovector holds 2 * pairs offsets, start and end for the
// whole match and for each group.
Outcome Collect(int rc, const PCRE2_SIZE* ov, std::uint32_t pairs, std::vector<std::size_t>& groups) {
  if (rc == PCRE2_ERROR_NOMATCH) return Outcome::NoMatch;
  if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
      rc == PCRE2_ERROR_NOMEMORY || rc == PCRE2_ERROR_JIT_STACKLIMIT) {
    return Outcome::LimitHit;
  }
  if (rc < 0) throw std::runtime_error("reference engine failed: " + ErrorText(rc));
  groups.assign(ov, ov + 2 * pairs);
  return Outcome::Match;
}

// The two widths differ only in the names of PCRE2's functions and types.
template <typename Unit>
struct Pcre2;

// Free overloads one call operator per PCRE2 type, so a single deleter serves all four unique_ptr
// members.
template <>
struct Pcre2<char> {
  struct Free {
    void operator()(pcre2_code_8* p) const { pcre2_code_free_8(p); }
    void operator()(pcre2_compile_context_8* p) const { pcre2_compile_context_free_8(p); }
    void operator()(pcre2_match_data_8* p) const { pcre2_match_data_free_8(p); }
    void operator()(pcre2_match_context_8* p) const { pcre2_match_context_free_8(p); }
  };
  std::unique_ptr<pcre2_code_8, Free> code;
  std::unique_ptr<pcre2_match_data_8, Free> data;
  std::unique_ptr<pcre2_match_context_8, Free> context;

  // The compile context is only needed while compiling and is freed when the constructor returns.
  // PCRE2_NEWLINE_LF makes LF the only line end for '.', so CR and the other separators still
  // match it. Match data is sized from the pattern, so the ovector has room for every group.
  Pcre2(std::string_view pattern, const Settings& settings) {
    std::unique_ptr<pcre2_compile_context_8, Free> compileContext(pcre2_compile_context_create_8(nullptr));
    pcre2_set_newline_8(compileContext.get(), PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    code.reset(pcre2_compile_8(reinterpret_cast<PCRE2_SPTR8>(pattern.data()), pattern.size(),
                               settings.dotAll ? PCRE2_DOTALL : 0, &error, &offset, compileContext.get()));
    if (!code) throw std::runtime_error("reference pattern does not compile: " + ErrorText(error));
    if (settings.jit && pcre2_jit_compile_8(code.get(), PCRE2_JIT_COMPLETE) != 0) {
      throw std::runtime_error("reference engine has no JIT");
    }
    data.reset(pcre2_match_data_create_from_pattern_8(code.get(), nullptr));
    context.reset(pcre2_match_context_create_8(nullptr));
    pcre2_set_match_limit_8(context.get(), settings.matchLimit);
    pcre2_set_depth_limit_8(context.get(), settings.depthLimit);
  }

  // Searches from start with no options and hands the return code to Collect.
  Outcome Match(std::string_view subject, std::size_t start, std::vector<std::size_t>& groups) {
    const int rc = pcre2_match_8(code.get(), reinterpret_cast<PCRE2_SPTR8>(subject.data()), subject.size(),
                                 start, 0, data.get(), context.get());
    return Collect(rc, pcre2_get_ovector_pointer_8(data.get()), pcre2_get_ovector_count_8(data.get()),
                   groups);
  }
};

template <>
struct Pcre2<char16_t> {
  struct Free {
    void operator()(pcre2_code_16* p) const { pcre2_code_free_16(p); }
    void operator()(pcre2_compile_context_16* p) const { pcre2_compile_context_free_16(p); }
    void operator()(pcre2_match_data_16* p) const { pcre2_match_data_free_16(p); }
    void operator()(pcre2_match_context_16* p) const { pcre2_match_context_free_16(p); }
  };
  std::unique_ptr<pcre2_code_16, Free> code;
  std::unique_ptr<pcre2_match_data_16, Free> data;
  std::unique_ptr<pcre2_match_context_16, Free> context;

  // The pattern is widened byte by byte, which gives correct units only for ASCII. WordClass
  // writes every code point as a \x{...} escape, so EntryPattern stays ASCII.
  Pcre2(std::string_view asciiPattern, const Settings& settings) {
    const std::u16string pattern(asciiPattern.begin(), asciiPattern.end());
    std::unique_ptr<pcre2_compile_context_16, Free> compileContext(pcre2_compile_context_create_16(nullptr));
    pcre2_set_newline_16(compileContext.get(), PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    code.reset(pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(pattern.data()), pattern.size(),
                                settings.dotAll ? PCRE2_DOTALL : 0, &error, &offset, compileContext.get()));
    if (!code) throw std::runtime_error("reference pattern does not compile: " + ErrorText(error));
    if (settings.jit && pcre2_jit_compile_16(code.get(), PCRE2_JIT_COMPLETE) != 0) {
      throw std::runtime_error("reference engine has no JIT");
    }
    data.reset(pcre2_match_data_create_from_pattern_16(code.get(), nullptr));
    context.reset(pcre2_match_context_create_16(nullptr));
    pcre2_set_match_limit_16(context.get(), settings.matchLimit);
    pcre2_set_depth_limit_16(context.get(), settings.depthLimit);
  }

  Outcome Match(std::u16string_view subject, std::size_t start, std::vector<std::size_t>& groups) {
    const int rc = pcre2_match_16(code.get(), reinterpret_cast<PCRE2_SPTR16>(subject.data()), subject.size(),
                                  start, 0, data.get(), context.get());
    return Collect(rc, pcre2_get_ovector_pointer_16(data.get()), pcre2_get_ovector_count_16(data.get()),
                   groups);
  }
};

}  // namespace

// Engine takes over the Pcre2 constructor and Match for its width.
template <typename Unit>
struct Regex<Unit>::Engine : Pcre2<Unit> {
  using Pcre2<Unit>::Pcre2;
};

template <typename Unit>
Regex<Unit>::Regex(std::string_view asciiPattern, const Settings& settings)
    : engine_(std::make_unique<Engine>(asciiPattern, settings)) {}

template <typename Unit>
Regex<Unit>::~Regex() = default;

template <typename Unit>
Outcome Regex<Unit>::Match(std::basic_string_view<Unit> subject, std::size_t start,
                           std::vector<std::size_t>& groups) {
  return engine_->Match(subject, start, groups);
}

// Regex's members are defined only in this file, so both widths are instantiated here.
template class Regex<char>;
template class Regex<char16_t>;

// Each search starts at the end of the previous match, so matches never overlap. An empty match
// would find the same spot again and loop forever, so it throws instead.
std::optional<std::vector<std::vector<std::size_t>>> AllMatches(Regex<char16_t>& regex,
                                                                std::u16string_view subject) {
  std::vector<std::vector<std::size_t>> out;
  std::size_t start = 0;
  for (;;) {
    std::vector<std::size_t> groups;
    const Outcome outcome = regex.Match(subject, start, groups);
    if (outcome == Outcome::LimitHit) return std::nullopt;
    if (outcome == Outcome::NoMatch) return out;
    if (groups[1] == groups[0]) throw std::runtime_error("reference engine: unexpected empty match");
    start = groups[1];
    out.push_back(std::move(groups));
  }
}

}  // namespace eplist::oracle
