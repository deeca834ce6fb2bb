// Cost of one certificate check against a loopback OCSP responder / CRL server, with and
// without revocation data held from earlier checks.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <stdexcept>

#include "certs/revocation_check.h"
#include "certs/testing_hooks.h"
#include "tests/certs/test_pki.h"

namespace {

using eplist::certs::BuildAndVerifyChain;
using eplist::certs::ChainVerdict;

struct BenchPki {
  eplist::certs::test::TestPki pki{{"--leaf=ocsp,ocsp,issuers", "--leaf=crl,crl,issuers"}};
  BenchPki() {
    setenv("SSL_CERT_FILE", pki.Path("root.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", pki.dir().c_str(), 1);
  }
};

BenchPki& Pki() {
  static BenchPki pki;
  return pki;
}

void Check(benchmark::State& state, const char* leafName, bool held) {
  auto leaf = Pki().pki.Load(leafName);
  eplist::certs::testing::ResetHeldDataForTesting();
  if (BuildAndVerifyChain(leaf.get()) != ChainVerdict::Valid) {
    state.SkipWithError("the test certificate does not verify");
    return;
  }
  for (auto _ : state) {
    if (!held) {
      state.PauseTiming();
      eplist::certs::testing::ResetHeldDataForTesting();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(BuildAndVerifyChain(leaf.get()));
  }
}

// OCSP for leaf and intermediate, plus the intermediate from its caIssuers location.
void BM_OcspChainCold(benchmark::State& state) { Check(state, "ocsp", false); }
void BM_OcspChainWarm(benchmark::State& state) { Check(state, "ocsp", true); }
// CRL for the leaf, OCSP for the intermediate.
void BM_CrlChainCold(benchmark::State& state) { Check(state, "crl", false); }
void BM_CrlChainWarm(benchmark::State& state) { Check(state, "crl", true); }

BENCHMARK(BM_OcspChainCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OcspChainWarm)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrlChainCold)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CrlChainWarm)->Unit(benchmark::kMicrosecond);

}  // namespace
