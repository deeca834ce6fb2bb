// The roads' own work on large answers, without the network: the main-site episode page
// (clean-up and video-id span), a play-info answer of 10,000 videos to the filled map (read
// directly, and by the round trip of node text, split and one read per video, for
// comparison), and the query scan on long addresses.
#include <benchmark/benchmark.h>

#include <string>

#include "json/json.h"
#include "lister/EpisodeMap.h"
#include "lister/MemoryReuse.h"
#include "lister/PlayInfoAnswer.h"
#include "lister/Program.h"
#include "patterns/patterns.h"
#include "text/text.h"

namespace {

// The tool's allocator settings, for every reader measured here alike.
[[maybe_unused]] const bool kReuse = (eplist::ReuseFreedMemory(), true);

using eplist::Program;
using eplist::text::ReplaceAll;

std::string EpisodePage(std::size_t size, bool withSpan) {
  std::string page = "<!doctype html>\n<html><head><title>第 1 集</title></head><body>\n";
  const std::string line =
      "<div class=\"item\"><a href=\"/x/cover/abc/def.html?from=list&amp;index=3\">\t第 3 集 "
      "春天</a></div>\n";
  while (page.size() < size / 2) page += line;
  if (withSpan)
    page += "<script>var u = \"/x/cover/abc/def.html?x=1&vid=d0012abcd&ptag='share'\";</script>\n";
  while (page.size() < size) page += withSpan ? line : "&vid=x";
  return page;
}

std::string WithoutMarkers(std::string vid) {
  for (const char* marker : {"vid=", "&ptag='", "&"}) vid = ReplaceAll(vid, marker, "");
  return vid;
}

// The main-site road's steps from the page text to the video id: one pass over the page.
void BM_EpisodePageVideoId(benchmark::State& state) {
  const std::string page = EpisodePage(5 << 20, state.range(0) == 0);
  for (auto _ : state)
    benchmark::DoNotOptimize(WithoutMarkers(eplist::patterns::VideoIdSpanOfCleanedPage(page)));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
  state.SetLabel(state.range(0) == 0 ? "ordinary 5 MB page" : "5 MB of &vid= without &ptag='");
}
BENCHMARK(BM_EpisodePageVideoId)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same by four removal passes over copies of the page and a search of the cleaned copy.
void BM_EpisodePageVideoIdByCopies(benchmark::State& state) {
  const std::string page = EpisodePage(5 << 20, state.range(0) == 0);
  for (auto _ : state) {
    std::string cleaned = page;
    for (const char* layout : {"\n", " ", "\t", "\""}) cleaned = ReplaceAll(cleaned, layout, "");
    benchmark::DoNotOptimize(WithoutMarkers(eplist::patterns::VideoIdSpan(cleaned)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_EpisodePageVideoIdByCopies)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

std::string PlayInfoAnswer(int videos) {
  std::string s = "{\"ret\": 0, \"data\": {\"cid\": \"series\", \"videos\": [";
  for (int i = 0; i < videos; ++i) {
    const std::string n = std::to_string(i + 1);
    s += std::string(i ? "," : "") + "{\"is_trailer\": \"" + (i % 50 == 49 ? "1" : "0") +
         "\", \"v_id\": \"v" + n + "x\", \"v_title\": \"第 " + n +
         " 集 [HD] 春天的故事\", \"duration\": " + std::to_string(2400 + i) +
         ", \"pic\": \"https://img.localhost/" + n + ".jpg\", \"tags\": [\"drama\"]}";
  }
  return s + "]}}";
}

template <void (*Read)(std::string, eplist::EpisodeMap&)>
void BM_PlayInfoAnswer(benchmark::State& state) {
  const std::string answer = PlayInfoAnswer(static_cast<int>(state.range(0)));
  std::size_t entries = 0;
  for (auto _ : state) {
    eplist::EpisodeMap map;
    Read(answer, map);  // the road hands over its answer; here it is a copy each time
    entries = map.Entries().size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * answer.size()));
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["answer_MB"] = static_cast<double>(answer.size()) / 1e6;
}
// The road's reading, and the round trip of node text, split and one read per video.
BENCHMARK(BM_PlayInfoAnswer<eplist::ReadPlayInfoAnswer>)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayInfoAnswer<eplist::ReadPlayInfoAnswerBySplit>)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond);

void BM_GetQueryString(benchmark::State& state) {
  std::string url = "https://intl.localhost/detail/x?";
  for (int i = 0; url.size() < static_cast<std::size_t>(state.range(0)); ++i)
    url += "key" + std::to_string(i) + "=value%20" + std::to_string(i) + "&频道=中文&";
  url += "cid=found";
  for (auto _ : state) benchmark::DoNotOptimize(Program::GetQueryString("cid", url));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * url.size()));
}
BENCHMARK(BM_GetQueryString)->Arg(200)->Arg(1 << 20);

}  // namespace
