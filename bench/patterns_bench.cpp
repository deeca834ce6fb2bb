// Entry and span matchers next to a backtracking engine (PCRE2, 16-bit, JIT) on the same text.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <benchmark/benchmark.h>
#include <pcre2.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "patterns/patterns.h"
#include "text/text.h"

namespace {

constexpr std::size_t kPageSize = 5 * 1024 * 1024;

std::string OrdinaryEntry(int i) {
  const std::string n = std::to_string(i);
  return "<li class=\"item\"><a href=\"/play/s1.html?vid=v00" + n +
         "abc&amp;ptag=list\" class=\"figure\"><img src=\"//img.localhost/s1_" + n +
         ".jpg\" alt=\"\"/><span class=\"figure_caption\">45:10</span><span class=\"title\">Episode " + n +
         "</span></a></li>";
}

std::string OrdinaryPage(const char* separator) {
  std::string page = "<ul class=\"list\">";
  constexpr int kEntries = 20000;
  for (int i = 0; i < kEntries; ++i) page += OrdinaryEntry(i) + separator;
  // Pad every entry's share of the page so that 20,000 entries fill it.
  std::string padded;
  padded.reserve(kPageSize);
  const std::size_t fill = kPageSize > page.size() ? (kPageSize - page.size()) / kEntries : 0;
  std::size_t start = 0;
  for (std::size_t at; (at = page.find("</li>", start)) != std::string::npos; start = at + 5) {
    padded.append(page, start, at - start);
    padded += "<i>" + std::string(fill > 7 ? fill - 7 : 0, 'x') + "</i>";
    padded += "</li>";
  }
  padded.append(page, start);
  return padded;
}

// Openings that each find a link and an id but never a title marker, all on one line.
std::string HostilePage(std::size_t size) {
  std::string page;
  for (int i = 0; page.size() < size; ++i)
    page += "<li class=\"item\"><a href=\"?vid=v" + std::to_string(i) + "\">x</a>";
  page.resize(size);
  return page;
}

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t cp = eplist::text::NextCodePoint(utf8, pos);
    if (cp > 0xFFFF) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

struct CodeFree {
  void operator()(pcre2_code* p) const { pcre2_code_free(p); }
};
struct MatchDataFree {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
struct MatchContextFree {
  void operator()(pcre2_match_context* p) const { pcre2_match_context_free(p); }
};
struct CompileContextFree {
  void operator()(pcre2_compile_context* p) const { pcre2_compile_context_free(p); }
};

class Pcre2 {
 public:
  Pcre2(std::string_view pattern, uint32_t options) {
    std::u16string units(pattern.begin(), pattern.end());
    std::unique_ptr<pcre2_compile_context, CompileContextFree> compile(pcre2_compile_context_create(nullptr));
    pcre2_set_newline(compile.get(), PCRE2_NEWLINE_LF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(units.data()), units.size(), options, &error,
                              &offset, compile.get()));
    if (!code_) throw std::runtime_error("pattern does not compile");
    if (pcre2_jit_compile(code_.get(), PCRE2_JIT_COMPLETE) != 0) throw std::runtime_error("no JIT");
    data_.reset(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
    context_.reset(pcre2_match_context_create(nullptr));
    pcre2_set_match_limit(context_.get(), 2'000'000'000);
  }

  // Iterates over all matches; a negative result is the engine's error.
  long CountMatches(const std::u16string& subject, bool all) {
    long count = 0;
    PCRE2_SIZE start = 0;
    for (;;) {
      const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                                 start, 0, data_.get(), context_.get());
      if (rc == PCRE2_ERROR_NOMATCH) return count;
      if (rc < 0) return rc;
      ++count;
      const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_.get());
      if (!all || ov[1] == ov[0]) return count;
      start = ov[1];
    }
  }

 private:
  std::unique_ptr<pcre2_code, CodeFree> code_;
  std::unique_ptr<pcre2_match_data, MatchDataFree> data_;
  std::unique_ptr<pcre2_match_context, MatchContextFree> context_;
};

std::string EntryPattern() {
  std::string word = "[";
  for (char32_t cp = 0; cp <= 0xFFFF; ++cp) {
    if (!eplist::text::IsWordChar(cp)) continue;
    char32_t last = cp;
    while (last < 0xFFFF && eplist::text::IsWordChar(last + 1)) ++last;
    char range[40];
    std::snprintf(range, sizeof range, "\\x{%X}-\\x{%X}", static_cast<unsigned>(cp),
                  static_cast<unsigned>(last));
    word += range;
    cp = last;
  }
  return "<li class=\"item\".*?href=.*?vid=(" + word + "]+).*?\"title\">(.*?)<";
}

// The hostile pattern cut into lines of about 3.7 KB, 100 openings each.
std::string HostileLines() {
  const std::string line = HostilePage(3700) + "\n";
  std::string page;
  while (page.size() < kPageSize) page += line;
  return page;
}

const std::string& Page(int kind) {
  static const std::string pages[] = {OrdinaryPage(""), OrdinaryPage("\n"), HostilePage(kPageSize),
                                      HostileLines()};
  return pages[kind];
}

const char* const kPageNames[] = {"one_line", "line_per_entry", "hostile_one_line", "hostile_lines"};

void BM_EntryMatches(benchmark::State& state) {
  const std::string& page = Page(static_cast<int>(state.range(0)));
  state.SetLabel(kPageNames[state.range(0)]);
  std::size_t found = 0;
  for (auto _ : state) {
    auto matches = eplist::patterns::EntryMatches(page);
    found = matches.size();
    benchmark::DoNotOptimize(matches);
  }
  state.counters["matches"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_EntryMatches)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

// range(1): prefix of the page in bytes (0 = whole page); the hostile page only gets prefixes.
void BM_EntryMatchesPcre2Jit(benchmark::State& state) {
  const std::string& page = Page(static_cast<int>(state.range(0)));
  const std::size_t size = state.range(1) == 0 ? page.size() : static_cast<std::size_t>(state.range(1));
  const std::u16string subject = ToUtf16(std::string_view(page).substr(0, size));
  state.SetLabel(kPageNames[state.range(0)]);
  static Pcre2 engine(EntryPattern(), 0);
  long found = 0;
  for (auto _ : state) {
    found = engine.CountMatches(subject, true);
    if (found < 0) {
      state.SkipWithError("PCRE2 gave up (match limit)");
      break;
    }
  }
  state.counters["matches"] = static_cast<double>(found);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_EntryMatchesPcre2Jit)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 2 << 10})
    ->Args({2, 4 << 10})
    ->Args({2, 8 << 10})
    ->Args({2, 16 << 10})
    ->Args({2, 32 << 10})
    ->Args({2, 50 << 10})
    ->Args({3, 1 << 20})
    ->Unit(benchmark::kMillisecond);

// Many openings and no closing at all.
std::string SpanPage(std::size_t size) {
  std::string page;
  for (int i = 0; page.size() < size; ++i) page += "&vid=a" + std::to_string(i) + "&ptag=x'";
  page.resize(size);
  return page;
}

void BM_VideoIdSpan(benchmark::State& state) {
  static const std::string page = SpanPage(kPageSize);
  for (auto _ : state) benchmark::DoNotOptimize(eplist::patterns::VideoIdSpan(page));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_VideoIdSpan)->Unit(benchmark::kMillisecond);

void BM_VideoIdSpanPcre2Jit(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::u16string subject = ToUtf16(SpanPage(size));
  static Pcre2 engine("&vid=(.+)&ptag='", PCRE2_DOTALL);
  for (auto _ : state) benchmark::DoNotOptimize(engine.CountMatches(subject, false));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_VideoIdSpanPcre2Jit)->Arg(64 << 10)->Arg(1 << 20)->Arg(kPageSize)->Unit(benchmark::kMillisecond);

}  // namespace
