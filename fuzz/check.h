// Failure reporting and the reference engine's budget for the fuzz targets; the reference
// engine and the UTF helpers themselves are tests/support/pcre2_oracle.h.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "support/pcre2_oracle.h"

namespace fuzz {

using eplist::oracle::AllMatches;
using eplist::oracle::CodePoints;
using eplist::oracle::EntryPattern;
using eplist::oracle::IsValidUtf8;
using eplist::oracle::kSpanPattern;
using eplist::oracle::Outcome;
using eplist::oracle::Regex;
using eplist::oracle::ToUtf16;
using eplist::oracle::Utf16Text;
using eplist::oracle::Utf8Prefix;
using eplist::oracle::WordClass;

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

// Hostile inputs make the reference engine go polynomial; a comparison it cannot finish
// within this budget is skipped rather than waited for.
inline eplist::oracle::Settings Budget(bool dotAll = false) {
  return {.dotAll = dotAll, .matchLimit = 5'000'000, .depthLimit = 1'000'000};
}

}  // namespace fuzz
