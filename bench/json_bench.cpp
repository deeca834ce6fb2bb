// Reader and writer throughput on a generated list answer of 10,000 video entries with
// Chinese titles (about 3 MB), next to an independent reader on the same text.
#include <benchmark/benchmark.h>

#include <string>

#include "json/json.h"
#include "lister/MemoryReuse.h"

#if __has_include(<nlohmann/json.hpp>)
#include <nlohmann/json.hpp>
// Defined only when the header is found, and it turns on the comparison benchmarks further down.
#define EPLIST_HAVE_NLOHMANN 1
#endif

namespace {

// The tool's allocator settings, for every reader measured here alike.
[[maybe_unused]] const bool kReuse = (eplist::ReuseFreedMemory(), true);

// Built on the first call. Every benchmark reads this same text, so their byte rates can be
// compared.
const std::string& ListAnswer() {
  static const std::string text = [] {
    // The envelope's total of 10000 matches the number of entries the loop writes.
    std::string s = "{\"code\":0,\"message\":\"0\",\"ttl\":1,\"data\":{\"total\":10000,\"list\":[";
    for (int i = 0; i < 10000; ++i) {
      // A comma goes before every entry except the first, which keeps the array valid JSON.
      if (i > 0) s += ',';
      const std::string n = std::to_string(i);
      // The LL operands keep the products in 64 bits. For example, `i * 1234567LL` at i = 9999 is
      // about 1.23e10, which is past the range of int. The escaped quotes in the title give the
      // reader escapes to handle.
      s += "{\"id\":" + std::to_string(1000000000000LL + i * 7919LL) + ",\"index\":\"" + n +
           "\",\"title\":\"第" + n + "集 春天的故事：\\\"风\\\"与海 (中文字幕)\",\"long_title\":\"" +
           "在遥远的东方有一条龙，它的名字叫中国 / " + n +
           "\",\"cover\":\"https://img.example.localhost/cover/" + n +
           ".jpg\",\"duration\":" + std::to_string(1200000 + i) + ",\"score\":" + std::to_string(i % 10) +
           ".5,\"release\":\"2020-01-02T03:04:05Z\",\"badge\":\"\",\"is_free\":" +
           (i % 3 == 0 ? "true" : "false") + ",\"rights\":{\"allow_download\":1,\"area_limit\":null}," +
           "\"tags\":[\"动画\",\"日常\",\"tag" + n +
           "\"],\"stat\":{\"play\":" + std::to_string(i * 1234567LL) +
           ",\"danmaku\":" + std::to_string(i * 31) + ",\"ratio\":0." + std::to_string(100 + i % 900) + "}}";
    }
    // Closes the list, the data object and the root.
    s += "]}}";
    return s;
  }();
  return text;
}

void BM_JsonRead(benchmark::State& state) {
  const std::string& text = ListAnswer();
  for (auto _ : state) {
    // Each iteration times a full parse into a new Document.
    eplist::json::Document root = eplist::json::ParseObject(text);
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
  state.counters["input_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_JsonRead)->Unit(benchmark::kMillisecond);

void BM_JsonWrite(benchmark::State& state) {
  // Parsed once, outside the loop, so only the writing is timed.
  const eplist::json::Document root = eplist::json::ParseObject(ListAnswer());
  std::size_t written = 0;
  for (auto _ : state) {
    std::string out = eplist::json::WriteIndented(root);
    written = out.size();
    benchmark::DoNotOptimize(out);
  }
  // The rate is measured in output bytes, so the input size does not enter this figure.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(written));
  state.counters["output_MB"] = static_cast<double>(written) / 1e6;
}
BENCHMARK(BM_JsonWrite)->Unit(benchmark::kMillisecond);

#ifdef EPLIST_HAVE_NLOHMANN
void BM_NlohmannRead(benchmark::State& state) {
  const std::string& text = ListAnswer();
  for (auto _ : state) {
    // The default json type does not keep the order of object keys, while ordered_json below keeps
    // them in input order; both are measured.
    nlohmann::json root = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NlohmannRead)->Unit(benchmark::kMillisecond);

void BM_NlohmannOrderedRead(benchmark::State& state) {
  const std::string& text = ListAnswer();
  for (auto _ : state) {
    nlohmann::ordered_json root = nlohmann::ordered_json::parse(text);
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_NlohmannOrderedRead)->Unit(benchmark::kMillisecond);

void BM_NlohmannWrite(benchmark::State& state) {
  // Parsed once into ordered_json so the timed dump(2) writes the keys in input order with
  // two-space indentation.
  const nlohmann::ordered_json root = nlohmann::ordered_json::parse(ListAnswer());
  std::size_t written = 0;
  for (auto _ : state) {
    std::string out = root.dump(2);
    written = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(written));
}
BENCHMARK(BM_NlohmannWrite)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
