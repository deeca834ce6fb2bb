// Entry and span matchers next to a backtracking engine (PCRE2, 16-bit, JIT) on the same text.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "patterns/patterns.h"
#include "support/pcre2_oracle.h"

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

// Counts the matches from the start, all of them or only the first; nullopt when the engine
// gives up (match limit or JIT stack).
std::optional<long> CountMatches(eplist::oracle::Regex<char16_t>& engine, std::u16string_view subject,
                                 bool all) {
  long count = 0;
  std::size_t start = 0;
  std::vector<std::size_t> groups;
  for (;;) {
    switch (engine.Match(subject, start, groups)) {
      case eplist::oracle::Outcome::NoMatch:
        return count;
      case eplist::oracle::Outcome::LimitHit:
        return std::nullopt;
      case eplist::oracle::Outcome::Match:
        break;
    }
    ++count;
    if (!all || groups[1] == groups[0]) return count;
    start = groups[1];
  }
}

// Compiled to machine code, with a budget only the hostile pages can use up.
constexpr eplist::oracle::Settings Jit(bool dotAll) {
  return {.dotAll = dotAll, .jit = true, .matchLimit = 2'000'000'000};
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
  const std::u16string subject = eplist::oracle::ToUtf16(std::string_view(page).substr(0, size)).units;
  state.SetLabel(kPageNames[state.range(0)]);
  static eplist::oracle::Regex<char16_t> engine(eplist::oracle::EntryPattern(), Jit(false));
  long found = 0;
  for (auto _ : state) {
    const std::optional<long> count = CountMatches(engine, subject, true);
    if (!count) {
      state.SkipWithError("PCRE2 gave up (match limit)");
      break;
    }
    found = *count;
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
  const std::u16string subject = eplist::oracle::ToUtf16(SpanPage(size)).units;
  static eplist::oracle::Regex<char16_t> engine(eplist::oracle::kSpanPattern, Jit(true));
  for (auto _ : state) benchmark::DoNotOptimize(CountMatches(engine, subject, false));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_VideoIdSpanPcre2Jit)->Arg(64 << 10)->Arg(1 << 20)->Arg(kPageSize)->Unit(benchmark::kMillisecond);

}  // namespace
