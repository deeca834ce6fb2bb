/*
 * Turns response bodies into UTF-8 and reads code points back out of it. DecodeBody picks a
 * decoder by byte-order mark. The UTF-8 path scans with SkipAscii and ValidSequence and copies
 * valid stretches whole, while the UTF-16 and UTF-32 paths re-encode each unit through AppendUtf8.
 * Each invalid subpart or leftover partial unit becomes one U+FFFD. NextCodePoint reuses
 * ValidSequence, so it accepts exactly the sequences the decoder keeps.
 */
#include <cstdint>
#include <cstring>

#include "text/text.h"

namespace eplist::text {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

// Picks the form by range. For example, U+00E9 gives 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F)
// = 0xA9. The last branch has no upper bound, so the caller must keep cp at most U+10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
  char buf[4];
  std::size_t n;
  if (cp < 0x80) {
    buf[0] = static_cast<char>(cp);
    n = 1;
  } else if (cp < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (cp >> 6));
    buf[1] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 2;
  } else if (cp < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (cp >> 12));
    buf[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (cp >> 18));
    buf[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    buf[3] = static_cast<char>(0x80 | (cp & 0x3F));
    n = 4;
  }
  out.append(buf, n);
}

namespace {

void AppendReplacement(std::string& out) { out.append("\xEF\xBF\xBD", 3); }

// Skips ASCII eight bytes at a time; returns the index of the first non-ASCII byte or `end`.
std::size_t SkipAscii(const unsigned char* p, std::size_t i, std::size_t end) {
  // Tests eight bytes per step: any byte with its high bit set stops the word loop, and the byte
  // loop below then finds its exact position. memcpy avoids an unaligned load.
  while (i + 8 <= end) {
    std::uint64_t word;
    std::memcpy(&word, p + i, 8);
    if (word & 0x8080808080808080ULL) break;
    i += 8;
  }
  while (i < end && p[i] < 0x80) ++i;
  return i;
}

// Length of the valid sequence at `i`, or 0 with `bad` set to the length of the maximal invalid
// subpart (at least 1). The allowed second-byte ranges exclude overlongs, surrogates and values
// above U+10FFFF, so a bad second byte ends the subpart right after the lead byte.
std::size_t ValidSequence(const unsigned char* p, std::size_t i, std::size_t end, std::size_t& bad) {
  const unsigned char lead = p[i];
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  // lo and hi bound only the second byte. They narrow to exclude overlongs (E0, F0), surrogates
  // (ED) and values past U+10FFFF (F4). Leads 0x80 to 0xC1 and 0xF5 upward are rejected as
  // one-byte subparts.
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    // A missing or out-of-range byte ends the subpart before it. For F0 90 80 41, the fourth byte
    // fails with j - i = 3, so three bytes become one U+FFFD and 41 is read again.
    if (j >= end || p[j] < lo || p[j] > hi) {
      bad = j - i;
      return 0;
    }
    // Bytes after the second only need to be continuation bytes.
    lo = 0x80;
    hi = 0xBF;
  }
  return need + 1;
}

void DecodeUtf8Into(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t end = bytes.size();
  // Valid stretches are copied whole; only invalid subparts are rewritten.
  std::size_t runStart = 0;
  std::size_t i = 0;
  while (i < end) {
    i = SkipAscii(p, i, end);
    if (i >= end) break;
    std::size_t bad = 0;
    if (std::size_t len = ValidSequence(p, i, end, bad)) {
      i += len;
      continue;
    }
    // Flushes the valid run before the replacement so output keeps input order; runStart then
    // resumes after the skipped bytes.
    out.append(bytes.data() + runStart, i - runStart);
    AppendReplacement(out);
    i += bad;
    runStart = i;
  }
  // Copies the trailing valid run; on fully valid input this is the only append.
  out.append(bytes.data() + runStart, end - runStart);
}

bool IsSurrogate(char32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

void DecodeUtf16Into(std::string& out, std::string_view bytes, bool bigEndian) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t units = bytes.size() / 2;
  // Joins two bytes in the order bigEndian chooses; an odd final byte lies outside units and is
  // handled after the loop.
  auto unit = [&](std::size_t k) -> char32_t {
    const unsigned a = p[2 * k], b = p[2 * k + 1];
    return bigEndian ? (a << 8 | b) : (b << 8 | a);
  };
  std::size_t k = 0;
  while (k < units) {
    // ASCII runs dominate markup; append them without the general path.
    std::size_t run = k;
    while (run < units && unit(run) < 0x80) ++run;
    if (run > k) {
      const std::size_t at = out.size();
      // Resizes once and writes the ASCII bytes in place rather than appending them one by one.
      out.resize(at + (run - k));
      for (std::size_t m = k; m < run; ++m) out[at + (m - k)] = static_cast<char>(unit(m));
      k = run;
      if (k >= units) break;
    }
    const char32_t u = unit(k++);
    if (!IsSurrogate(u)) {
      AppendUtf8(out, u);
    } else if (u <= 0xDBFF && k < units && unit(k) >= 0xDC00 && unit(k) <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (unit(k) - 0xDC00));
      ++k;
    } else {
      AppendReplacement(out);
    }
  }
  // A leftover odd byte counts as one invalid subpart.
  if (bytes.size() % 2) AppendReplacement(out);
}

void DecodeUtf32LeInto(std::string& out, std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t units = bytes.size() / 4;
  for (std::size_t k = 0; k < units; ++k) {
    const unsigned char* q = p + 4 * k;
    const std::uint32_t u = std::uint32_t{q[0]} | std::uint32_t{q[1]} << 8 | std::uint32_t{q[2]} << 16 |
                            std::uint32_t{q[3]} << 24;
    if (u > 0x10FFFF || IsSurrogate(u)) {
      AppendReplacement(out);
    } else {
      AppendUtf8(out, u);
    }
  }
  // One to three leftover bytes give a single U+FFFD.
  if (bytes.size() % 4) AppendReplacement(out);
}

bool StartsWith(std::string_view bytes, std::string_view mark) {
  return bytes.substr(0, mark.size()) == mark;
}

}  // namespace

std::string DecodeBody(std::string_view bytes) {
  using namespace std::string_view_literals;
  std::string out;
  if (StartsWith(bytes, "\xEF\xBB\xBF"sv)) {
    out.reserve(bytes.size());
    DecodeUtf8Into(out, bytes.substr(3));
  } else if (StartsWith(bytes, "\xFF\xFE\x00\x00"sv)) {
    out.reserve(bytes.size() / 4 + 4);
    DecodeUtf32LeInto(out, bytes.substr(4));
  } else if (StartsWith(bytes, "\xFF\xFE"sv)) {
    out.reserve(bytes.size() / 2 + 4);
    DecodeUtf16Into(out, bytes.substr(2), false);
  } else if (StartsWith(bytes, "\xFE\xFF"sv)) {
    out.reserve(bytes.size() / 2 + 4);
    DecodeUtf16Into(out, bytes.substr(2), true);
  } else {
    out.reserve(bytes.size());
    DecodeUtf8Into(out, bytes);
  }
  return out;
}

std::string DecodeUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  DecodeUtf8Into(out, bytes);
  return out;
}

char32_t NextCodePoint(std::string_view s, std::size_t& pos) {
  // Input is meant to be valid; anything else still yields U+FFFD and progress, never a read past the end.
  if (pos >= s.size()) return kReplacement;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t bad = 0;
  // ASCII bypasses ValidSequence, whose lead test accepts only 0xC2 to 0xF4. A bad subpart
  // advances pos by its length, at least one byte.
  const std::size_t len = p[pos] < 0x80 ? 1 : ValidSequence(p, pos, s.size(), bad);
  if (len == 0) {
    pos += bad;
    return kReplacement;
  }
  char32_t cp;
  switch (len) {
    case 1:
      cp = p[pos];
      break;
    case 2:
      // Each case strips the lead's length bits and joins six bits per continuation byte.
      // ValidSequence already excluded overlongs, surrogates and values above U+10FFFF, so cp
      // needs no further check.
      cp = (p[pos] & 0x1Fu) << 6 | (p[pos + 1] & 0x3Fu);
      break;
    case 3:
      cp = (p[pos] & 0x0Fu) << 12 | (p[pos + 1] & 0x3Fu) << 6 | (p[pos + 2] & 0x3Fu);
      break;
    default:
      cp = (p[pos] & 0x07u) << 18 | (p[pos + 1] & 0x3Fu) << 12 | (p[pos + 2] & 0x3Fu) << 6 |
           (p[pos + 3] & 0x3Fu);
      break;
  }
  pos += len;
  return cp;
}

}  // namespace eplist::text
