/*
 * Measures how fast eplist::text::DecodeBody gets through three generated bodies of about 20 MB
 * each: plain ASCII markup, markup that mixes ASCII with multi-byte UTF-8, and a UTF-16LE body
 * that starts with a byte-order mark. Each body is built once, in a function-local static, before
 * its timing loop begins.
 */
#include <benchmark/benchmark.h>

#include <string>

#include "text/text.h"

namespace {

constexpr std::size_t kBodySize = 20 * 1000 * 1000;

std::string RepeatTo(const std::string& unit, std::size_t size) {
  std::string out;
  // The loop appends whole units until it reaches `size`, so the result can run past `size` by up
  // to one unit less a byte.
  out.reserve(size + unit.size());
  while (out.size() < size) out += unit;
  return out;
}

void Run(benchmark::State& state, const std::string& body) {
  for (auto _ : state) {
    std::string decoded = eplist::text::DecodeBody(body);
    benchmark::DoNotOptimize(decoded.data());
  }
  // Counts input bytes, so the rate shows how much body is decoded per second, whatever the output
  // size.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}

void BM_DecodeAscii(benchmark::State& state) {
  static const std::string body =
      RepeatTo("<div class=\"item\"><a href=\"/watch?v=abc123\">Episode 12</a></div>\n", kBodySize);
  Run(state, body);
}

void BM_DecodeMixedChineseHtml(benchmark::State& state) {
  static const std::string body = RepeatTo(
      "<li><a href=\"/play/42\">\xE7\xAC\xAC\xE5\x8D\x81\xE4\xBA\x8C\xE9\x9B\x86 \xE9\xA2\x91\xE9\x81\x93</a>"
      "<span>\xE6\x9B\xB4\xE6\x96\xB0\xE4\xBA\x8E 2024</span></li>\n",
      kBodySize);
  Run(state, body);
}

void BM_DecodeUtf16Le(benchmark::State& state) {
  static const std::string body = [] {
    const std::string utf8 =
        RepeatTo("<li><a href=\"/play/42\">\xE7\xAC\xAC\xE5\x8D\x81\xE4\xBA\x8C\xE9\x9B\x86</a></li>\n",
                 kBodySize / 2);
    std::string out = "\xFF\xFE";
    for (std::size_t pos = 0; pos < utf8.size();) {
      // The loop has no step of its own and relies on NextCodePoint moving `pos` forward.
      const char32_t cp = eplist::text::NextCodePoint(utf8, pos);
      // Each code point is written as a single 16-bit unit, low byte first, with no surrogate
      // pairs.
      out.push_back(static_cast<char>(cp & 0xFF));
      out.push_back(static_cast<char>(cp >> 8));
    }
    return out;
  }();
  Run(state, body);
}

}  // namespace

BENCHMARK(BM_DecodeAscii)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeMixedChineseHtml)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeUtf16Le)->Unit(benchmark::kMillisecond);
