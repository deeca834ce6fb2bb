// Backtracking reference engines and small UTF helpers shared by the fuzz targets.
// Independent of the code under test on purpose (except for the word-character table,
// which is the definition of \w the matchers promise to follow).
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 0
#include <pcre2.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/text.h"

namespace fuzz {

// Reports a broken expectation and aborts, so libFuzzer saves the input.
[[noreturn]] inline void Fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "\n*** fuzz check failed: %s\n", what);
  if (!detail.empty()) {
    std::fprintf(stderr, "*** detail (%zu bytes): ", detail.size());
    for (unsigned char c : detail) {
      if (c >= 0x20 && c < 0x7F && c != '\\') {
        std::fputc(c, stderr);
      } else {
        std::fprintf(stderr, "\\x%02X", c);
      }
    }
    std::fputc('\n', stderr);
  }
  std::abort();
}

inline void Check(bool condition, const char* what, std::string_view detail = {}) {
  if (!condition) Fail(what, detail);
}

// The bytes at `i` that begin a well-formed UTF-8 sequence (Unicode table 3-7): the whole
// sequence's length in `whole` (0 when it is ill-formed) and the length of its longest
// well-formed prefix, at least 1, which is the maximal subpart when `whole` is 0.
inline std::size_t Utf8Prefix(std::string_view s, std::size_t i, std::size_t& whole) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  whole = 0;
  if (b < 0x80) {
    whole = 1;
    return 1;
  }
  std::size_t length = 0;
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

inline std::size_t Utf8SequenceLength(std::string_view s, std::size_t i) {
  std::size_t whole = 0;
  Utf8Prefix(s, i, whole);
  return whole;
}

inline bool IsValidUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = Utf8SequenceLength(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The reference decoder: one U+FFFD per maximal subpart of an ill-formed sequence.
inline std::string ReferenceDecodeUtf8(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t whole = 0;
    const std::size_t taken = Utf8Prefix(s, i, whole);
    if (whole != 0) {
      out.append(s.substr(i, whole));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += taken;
  }
  return out;
}

// Code points of valid UTF-8.
inline std::vector<char32_t> CodePoints(std::string_view utf8) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t n = Utf8SequenceLength(utf8, i);
    if (n == 0) Fail("CodePoints: not UTF-8", utf8);
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(cp);
    i += n;
  }
  return out;
}

struct Utf16Text {
  std::u16string units;
  std::vector<std::size_t> unitAt;  // UTF-8 byte offset -> UTF-16 unit offset
};

// Valid UTF-8 to UTF-16; fails the run on anything else.
inline Utf16Text ToUtf16(std::string_view utf8) {
  Utf16Text out;
  out.unitAt.assign(utf8.size() + 1, 0);
  for (std::size_t i = 0; i < utf8.size();) {
    const std::size_t n = Utf8SequenceLength(utf8, i);
    if (n == 0) Fail("ToUtf16: not UTF-8", utf8);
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

// \w as text::IsWordChar defines it, spelled out as BMP ranges for a 16-bit pattern without UTF.
inline std::string WordClass() {
  std::string out = "[";
  for (char32_t cp = 0; cp <= 0xFFFF; ++cp) {
    if (!eplist::text::IsWordChar(cp)) continue;
    char32_t last = cp;
    while (last < 0xFFFF && eplist::text::IsWordChar(last + 1)) ++last;
    char range[40];
    std::snprintf(range, sizeof range, "\\x{%X}-\\x{%X}", static_cast<unsigned>(cp),
                  static_cast<unsigned>(last));
    out += range;
    cp = last;
  }
  return out + "]";
}

// Step budget of the reference engines: hostile inputs make them go polynomial, and a
// comparison they cannot finish is skipped rather than waited for.
constexpr std::uint32_t kMatchLimit = 5'000'000;
constexpr std::uint32_t kDepthLimit = 1'000'000;

enum class Outcome { Match, NoMatch, LimitHit };

// One compiled pattern of 8-bit (byte) or 16-bit code units.
template <int Width>
class Regex;

template <>
class Regex<8> {
 public:
  Regex(std::string_view pattern, std::uint32_t options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile_8(reinterpret_cast<PCRE2_SPTR8>(pattern.data()), pattern.size(), options,
                                &error, &offset, nullptr));
    if (!code_) Fail("reference pattern does not compile", pattern);
    data_.reset(pcre2_match_data_create_from_pattern_8(code_.get(), nullptr));
    context_.reset(pcre2_match_context_create_8(nullptr));
    pcre2_set_match_limit_8(context_.get(), kMatchLimit);
    pcre2_set_depth_limit_8(context_.get(), kDepthLimit);
  }

  // Offsets of the whole match and each group (begin, end pairs) in `groups`.
  Outcome Match(std::string_view subject, std::size_t start, std::vector<std::size_t>& groups) {
    const int rc = pcre2_match_8(code_.get(), reinterpret_cast<PCRE2_SPTR8>(subject.data()), subject.size(),
                                 start, 0, data_.get(), context_.get());
    return Collect(rc, pcre2_get_ovector_pointer_8(data_.get()), pcre2_get_ovector_count_8(data_.get()),
                   groups);
  }

 private:
  friend class Regex<16>;
  static Outcome Collect(int rc, const PCRE2_SIZE* ov, std::uint32_t pairs,
                         std::vector<std::size_t>& groups) {
    if (rc == PCRE2_ERROR_NOMATCH) return Outcome::NoMatch;
    if (rc == PCRE2_ERROR_MATCHLIMIT || rc == PCRE2_ERROR_DEPTHLIMIT || rc == PCRE2_ERROR_HEAPLIMIT ||
        rc == PCRE2_ERROR_NOMEMORY) {
      return Outcome::LimitHit;
    }
    if (rc < 0) Fail("reference engine failed", std::to_string(rc));
    groups.assign(ov, ov + 2 * pairs);
    return Outcome::Match;
  }

  struct Free {
    void operator()(pcre2_code_8* p) const { pcre2_code_free_8(p); }
    void operator()(pcre2_match_data_8* p) const { pcre2_match_data_free_8(p); }
    void operator()(pcre2_match_context_8* p) const { pcre2_match_context_free_8(p); }
  };
  std::unique_ptr<pcre2_code_8, Free> code_;
  std::unique_ptr<pcre2_match_data_8, Free> data_;
  std::unique_ptr<pcre2_match_context_8, Free> context_;
};

// Compiled without UTF: every UTF-16 unit is one character, LF is the only newline.
template <>
class Regex<16> {
 public:
  explicit Regex(std::string_view asciiPattern) {
    const std::u16string pattern(asciiPattern.begin(), asciiPattern.end());
    std::unique_ptr<pcre2_compile_context_16, Free> compileContext(pcre2_compile_context_create_16(nullptr));
    pcre2_set_newline_16(compileContext.get(), PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile_16(reinterpret_cast<PCRE2_SPTR16>(pattern.data()), pattern.size(), 0, &error,
                                 &offset, compileContext.get()));
    if (!code_) Fail("reference pattern does not compile", asciiPattern);
    data_.reset(pcre2_match_data_create_from_pattern_16(code_.get(), nullptr));
    context_.reset(pcre2_match_context_create_16(nullptr));
    pcre2_set_match_limit_16(context_.get(), kMatchLimit);
    pcre2_set_depth_limit_16(context_.get(), kDepthLimit);
  }

  Outcome Match(std::u16string_view subject, std::size_t start, std::vector<std::size_t>& groups) {
    const int rc = pcre2_match_16(code_.get(), reinterpret_cast<PCRE2_SPTR16>(subject.data()), subject.size(),
                                  start, 0, data_.get(), context_.get());
    return Regex<8>::Collect(rc, pcre2_get_ovector_pointer_16(data_.get()),
                             pcre2_get_ovector_count_16(data_.get()), groups);
  }

 private:
  struct Free {
    void operator()(pcre2_code_16* p) const { pcre2_code_free_16(p); }
    void operator()(pcre2_compile_context_16* p) const { pcre2_compile_context_free_16(p); }
    void operator()(pcre2_match_data_16* p) const { pcre2_match_data_free_16(p); }
    void operator()(pcre2_match_context_16* p) const { pcre2_match_context_free_16(p); }
  };
  std::unique_ptr<pcre2_code_16, Free> code_;
  std::unique_ptr<pcre2_match_data_16, Free> data_;
  std::unique_ptr<pcre2_match_context_16, Free> context_;
};

// Every match of a 16-bit pattern, each search starting where the previous match ended;
// nullopt when the engine ran out of its budget.
inline std::optional<std::vector<std::vector<std::size_t>>> AllMatches(Regex<16>& regex,
                                                                       std::u16string_view subject) {
  std::vector<std::vector<std::size_t>> out;
  std::size_t start = 0;
  for (;;) {
    std::vector<std::size_t> groups;
    const Outcome outcome = regex.Match(subject, start, groups);
    if (outcome == Outcome::LimitHit) return std::nullopt;
    if (outcome == Outcome::NoMatch) return out;
    if (groups[1] == groups[0]) Fail("reference engine: unexpected empty match");
    start = groups[1];
    out.push_back(std::move(groups));
  }
}

}  // namespace fuzz
