// Body and UTF-8 decoding on arbitrary bytes: the output is always UTF-8, invalid bytes
// become one U+FFFD per maximal subpart, and text that is already UTF-8 stays as it is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "text/text.h"

namespace {

// The reference decoder: one U+FFFD per maximal subpart of an ill-formed sequence.
std::string ReferenceDecodeUtf8(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t whole = 0;
    const std::size_t taken = fuzz::Utf8Prefix(s, i, whole);
    if (whole != 0) {
      out.append(s.substr(i, whole));
    } else {
      out += "\xEF\xBF\xBD";
    }
    i += taken;
  }
  return out;
}

void PutUnit16(std::string& out, char16_t unit, bool bigEndian) {
  const char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit & 0xFF);
  out += bigEndian ? high : low;
  out += bigEndian ? low : high;
}

std::string EncodeUtf16(const std::vector<char32_t>& codePoints, bool bigEndian) {
  std::string out;
  PutUnit16(out, 0xFEFF, bigEndian);
  for (char32_t cp : codePoints) {
    if (cp > 0xFFFF) {
      PutUnit16(out, static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)), bigEndian);
      PutUnit16(out, static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)), bigEndian);
    } else {
      PutUnit16(out, static_cast<char16_t>(cp), bigEndian);
    }
  }
  return out;
}

std::string EncodeUtf32Le(const std::vector<char32_t>& codePoints) {
  std::string out("\xFF\xFE\x00\x00", 4);
  for (char32_t cp : codePoints) {
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((cp >> shift) & 0xFF);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  using eplist::text::DecodeBody;
  using eplist::text::DecodeUtf8;

  const std::string body = DecodeBody(input);
  fuzz::Check(fuzz::IsValidUtf8(body), "DecodeBody gave invalid UTF-8", body);
  fuzz::Check(DecodeBody(std::string(input)) == body, "a body handed over by value decodes otherwise", body);

  const std::string utf8 = DecodeUtf8(input);
  fuzz::Check(utf8 == ReferenceDecodeUtf8(input), "DecodeUtf8 differs from the reference decoder", utf8);
  fuzz::Check(DecodeUtf8(utf8) == utf8, "DecodeUtf8 changed valid UTF-8", utf8);

  // The byte-order marks, tested in this order; anything else is UTF-8.
  if (input.starts_with("\xEF\xBB\xBF")) {
    fuzz::Check(body == DecodeUtf8(input.substr(3)), "UTF-8 byte-order mark is not dropped", body);
  } else if (!input.starts_with("\xFF\xFE") && !input.starts_with("\xFE\xFF")) {
    fuzz::Check(body == utf8, "a body without byte-order mark is not UTF-8", body);
  }

  // The same text in the other encodings decodes to itself.
  const std::vector<char32_t> codePoints = fuzz::CodePoints(utf8);
  // FF FE 00 00 is the UTF-32 mark, so UTF-16 LE text cannot begin with U+0000.
  if (codePoints.empty() || codePoints.front() != 0) {
    fuzz::Check(DecodeBody(EncodeUtf16(codePoints, false)) == utf8, "UTF-16 LE body", utf8);
  }
  fuzz::Check(DecodeBody(EncodeUtf16(codePoints, true)) == utf8, "UTF-16 BE body", utf8);
  fuzz::Check(DecodeBody(EncodeUtf32Le(codePoints)) == utf8, "UTF-32 LE body", utf8);
  fuzz::Check(DecodeBody("\xEF\xBB\xBF" + utf8) == utf8, "UTF-8 body with mark", utf8);

  std::size_t pos = 0;
  for (char32_t expected : codePoints) {
    const std::size_t before = pos;
    const char32_t actual = eplist::text::NextCodePoint(utf8, pos);
    fuzz::Check(actual == expected && pos > before && pos <= utf8.size(), "NextCodePoint", utf8);
    if (actual > 0xFFFF) fuzz::Check(!eplist::text::IsWordChar(actual), "a word character beyond the BMP");
  }
  fuzz::Check(pos == utf8.size(), "NextCodePoint did not reach the end", utf8);
  return 0;
}
