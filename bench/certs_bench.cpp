// Cost of one certificate check against a loopback OCSP responder / CRL server, at hand and
// 40 ms away: cold (nothing held), warm in the process, and warm from the disk store (a later
// run of the tool); for a server that sends its chain, and for one that sends its leaf alone.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "certs/openssl_handles.h"
#include "certs/revocation_check.h"
#include "certs/testing_hooks.h"
#include "http/handshake_extras.h"
#include "support/process.h"
#include "tests/certs/test_pki.h"

namespace {

using eplist::certs::BuildAndVerifyChain;
using eplist::certs::ChainVerdict;
using eplist::certs::test::TestPki;

constexpr int kFarMs = 40;

// Two PKIs, each with its responder: one at hand, one answering after 40 ms. Both roots are
// trusted, and the checks keep their data in a cache folder of the benchmark's own.
struct BenchWorld {
  const std::vector<std::string> leaves{"--leaf=ocsp,ocsp,issuers", "--leaf=crl,crl,issuers"};
  TestPki near{leaves};
  // Names of their own: roots of one name would make the trust store pick the wrong one.
  TestPki far{{leaves[0], leaves[1], "--name-prefix=far "}, {"--delay-ms", std::to_string(kFarMs)}};
  eplist::testing::TempDir cache;
  BenchWorld() {
    const std::string roots = cache.path() + "/roots.pem";
    std::ofstream(roots) << eplist::testing::ReadFile(near.Path("root.pem"))
                         << eplist::testing::ReadFile(far.Path("root.pem"));
    setenv("SSL_CERT_FILE", roots.c_str(), 1);
    setenv("SSL_CERT_DIR", cache.path().c_str(), 1);
    setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) unsetenv(name);
  }
  void ForgetEverything() const {
    eplist::certs::testing::ResetHeldDataForTesting();
    std::filesystem::remove_all(cache.path() + "/eplist");
  }
};

BenchWorld& World() {
  static BenchWorld world;
  return world;
}

enum class Held { Nothing, InProcess, OnDisk };
// What the server sent in the handshake: its chain (leaf and intermediate), or its leaf alone.
enum class Sent { Chain, LeafOnly };

// One check of `leaf` as the hook makes it, with what the server sent attached.
bool Verified(X509* leaf, STACK_OF(X509) * sent) {
  const eplist::http::detail::HandshakeAttachment attachment(leaf, {}, sent);
  return BuildAndVerifyChain(leaf) == ChainVerdict::Valid;
}

void Check(benchmark::State& state, bool far, const char* leafName, Held held, Sent sentKind) {
  BenchWorld& world = World();
  const TestPki& pki = far ? world.far : world.near;
  auto leaf = pki.Load(leafName);
  eplist::certs::X509StackPtr sent(sk_X509_new_null());
  sk_X509_push(sent.get(), eplist::certs::ShareX509(leaf.get()).release());
  if (sentKind == Sent::Chain) sk_X509_push(sent.get(), pki.Load("intermediate").release());
  world.ForgetEverything();
  if (!Verified(leaf.get(), sent.get())) {
    state.SkipWithError("the test certificate does not verify");
    return;
  }
  const long before = pki.Requests();
  for (auto _ : state) {
    if (held != Held::InProcess) {
      state.PauseTiming();
      if (held == Held::Nothing) world.ForgetEverything();
      if (held == Held::OnDisk) eplist::certs::testing::ResetHeldDataForTesting();  // a new process
      state.ResumeTiming();
    }
    if (!Verified(leaf.get(), sent.get())) state.SkipWithError("a check failed");
  }
  const long requests = pki.Requests() - before;
  state.counters["fetches"] =
      benchmark::Counter(static_cast<double>(requests) / static_cast<double>(state.iterations()));
}

// OCSP for leaf and intermediate; the intermediate sent by the server, or first fetched from
// its caIssuers location.
BENCHMARK_CAPTURE(Check, ocsp_near_cold, false, "ocsp", Held::Nothing, Sent::Chain)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Check, ocsp_near_warm_process, false, "ocsp", Held::InProcess, Sent::Chain)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Check, ocsp_near_warm_disk, false, "ocsp", Held::OnDisk, Sent::Chain)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Check, ocsp_far_cold, true, "ocsp", Held::Nothing, Sent::Chain)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Check, ocsp_far_warm_process, true, "ocsp", Held::InProcess, Sent::Chain)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Check, ocsp_far_warm_disk, true, "ocsp", Held::OnDisk, Sent::Chain)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Check, ocsp_leaf_only_near_cold, false, "ocsp", Held::Nothing, Sent::LeafOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Check, ocsp_leaf_only_far_cold, true, "ocsp", Held::Nothing, Sent::LeafOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Check, ocsp_leaf_only_far_warm_disk, true, "ocsp", Held::OnDisk, Sent::LeafOnly)
    ->Unit(benchmark::kMicrosecond);
// CRL for the leaf, OCSP for the intermediate.
BENCHMARK_CAPTURE(Check, crl_near_cold, false, "crl", Held::Nothing, Sent::Chain)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Check, crl_near_warm_process, false, "crl", Held::InProcess, Sent::Chain)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Check, crl_near_warm_disk, false, "crl", Held::OnDisk, Sent::Chain)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(Check, crl_far_cold, true, "crl", Held::Nothing, Sent::Chain)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Check, crl_far_warm_disk, true, "crl", Held::OnDisk, Sent::Chain)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
