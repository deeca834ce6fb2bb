// BuildAndVerifyChain against a test PKI made at run time, with a real OCSP responder and
// real CRLs served over HTTP on loopback.
#include "certs/revocation_check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "certs/disk_store.h"
#include "certs/revocation_cache.h"
#include "certs/testing_hooks.h"
#include "support/cache_folder.h"
#include "test_pki.h"

namespace eplist::certs {
namespace {

using test::TestPki;

[[maybe_unused]] const bool kOwnCacheFolders = eplist::testing::GiveEveryTestItsOwnCacheFolder();

// Modes in which the responder answers "good" for every certificate, but unusably.
const char* const kBrokenOcspModes[] = {"badsig",   "stale",   "wrongcert", "wrongsigner",
                                        "badnonce", "garbage", "error",     "delegated-noeku"};

std::vector<std::string> PkiArguments() {
  std::vector<std::string> arguments = {
      "--leaf=good,ocsp,crl,issuers",
      "--leaf=good-ip,ip=127.0.0.1,ocsp,issuers",
      "--leaf=good-second,ocsp,issuers",
      "--leaf=issuer-pem,ocsp,issuers=/ca/intermediate.pem",
      "--leaf=selfsigned,selfsigned",
      "--leaf=untrusted,untrusted,issuers",
      "--leaf=untrusted-noaia,untrusted",
      "--leaf=no-issuers,ocsp,crl",
      "--leaf=expired,expired,ocsp,crl,issuers",
      "--leaf=revoked-ocsp,revoked,ocsp,issuers",
      "--leaf=revoked-ocsp-only,ocsp-revoked,ocsp,crl,issuers",
      "--leaf=unknown-ocsp,unknown,ocsp,issuers",
      "--leaf=unknown-ocsp-crl,unknown,ocsp,crl,issuers",
      "--leaf=crl-only,crl,issuers",
      "--leaf=crl-only-revoked,revoked,crl,issuers",
      "--leaf=no-source,issuers",
      "--leaf=crl-stale,crl=/crl/intermediate.stale.crl,issuers",
      "--leaf=crl-badsig,crl=/crl/intermediate.badsig.crl,issuers",
      "--leaf=crl-missing,crl=/crl/missing.crl,issuers",
      "--leaf=crl-other-issuer,crl=/crl/root.crl,issuers",
      "--leaf=delegated,ocsp=/ocsp/delegated,issuers",
      "--leaf=delegated-revoked,revoked,ocsp=/ocsp/delegated,issuers",
      "--leaf=nonext,ocsp=/ocsp/nonext,issuers",
      "--leaf=dead,ocsp={dead}/ocsp,issuers",
      "--leaf=dead-crl,ocsp={dead}/ocsp,crl,issuers",
      "--leaf=late,ocsp={dead}/ocsp,crl=/crl/late.crl,issuers",
      // Intermediates revoked, or without a revocation source, under a live root.
      "--ca=int-revoked,revoked,ocsp,issuers",
      "--ca=int-revoked-crl,revoked,crl,issuers",
      "--ca=int-crl,crl,issuers",
      "--ca=int-no-source,issuers",
      "--leaf=under-int-revoked,issuer=int-revoked,ocsp,issuers",
      "--leaf=under-int-revoked-crl,issuer=int-revoked-crl,ocsp,issuers",
      "--leaf=under-int-crl,issuer=int-crl,ocsp,issuers",
      "--leaf=under-int-no-source,issuer=int-no-source,ocsp,issuers",
      // Times at the end of what certificates can state, far beyond the clock's range.
      "--leaf=forever-ocsp,ocsp=/ocsp/forever,issuers",
      "--leaf=forever-crl,crl=/crl/intermediate.forever.crl,issuers",
      "--ca=int-forever,forever",
      "--leaf=under-int-forever,issuer=int-forever,ocsp,issuers",
  };
  for (std::string mode : kBrokenOcspModes) {
    arguments.push_back("--leaf=" + mode + "-good,ocsp=/ocsp/" + mode + ",crl,issuers");
    arguments.push_back("--leaf=" + mode + "-revoked,revoked,ocsp=/ocsp/" + mode + ",crl,issuers");
  }
  return arguments;
}

TestPki* pki = nullptr;

// One PKI per process: the trusted roots are read once, before the first verification.
class PkiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    pki = new TestPki(PkiArguments());
    setenv("SSL_CERT_FILE", pki->Path("root.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", pki->dir().c_str(), 1);
    for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) unsetenv(name);
  }
  void TearDown() override {
    delete pki;
    pki = nullptr;
  }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new PkiEnvironment);

ChainVerdict Check(const std::string& leaf) { return BuildAndVerifyChain(pki->Load(leaf).get()); }

struct Case {
  std::string leaf;
  ChainVerdict expected;
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.leaf; }

std::vector<Case> Cases() {
  using enum ChainVerdict;
  std::vector<Case> cases = {
      {"good", Valid},
      {"good-ip", Valid},
      {"issuer-pem", Valid},  // caIssuers answering PEM instead of DER
      {"selfsigned", HasErrors},
      {"untrusted", HasErrors},  // the rogue root is fetched, but not trusted
      {"untrusted-noaia", NoChain},
      {"no-issuers", NoChain},  // the intermediate is neither in the store nor fetchable
      {"expired", HasErrors},
      {"revoked-ocsp", HasErrors},
      {"revoked-ocsp-only", HasErrors},  // the answer decides; the CRL is not asked
      {"unknown-ocsp", HasErrors},       // "unknown" is no answer, and there is no CRL
      {"unknown-ocsp-crl", Valid},       // ... so the CRL decides
      {"crl-only", Valid},
      {"crl-only-revoked", HasErrors},
      {"no-source", HasErrors},
      {"crl-stale", HasErrors},
      {"crl-badsig", HasErrors},
      {"crl-missing", HasErrors},
      {"crl-other-issuer", HasErrors},  // the root's CRL cannot speak for the intermediate's leaves
      {"delegated", Valid},
      {"delegated-revoked", HasErrors},
      {"nonext", Valid},
      {"dead", HasErrors},  // responder down, no CRL
      {"dead-crl", Valid},  // responder down, the CRL answers
      {"under-int-revoked", HasErrors},
      {"under-int-revoked-crl", HasErrors},
      {"under-int-crl", Valid},
      {"under-int-no-source", HasErrors},
      {"forever-ocsp", Valid},
      {"forever-crl", Valid},
      {"under-int-forever", Valid},
  };
  // A broken answer claiming "good" must not count: the CRL decides.
  for (std::string mode : kBrokenOcspModes) {
    cases.push_back({mode + "-good", Valid});
    cases.push_back({mode + "-revoked", HasErrors});
  }
  return cases;
}

class VerdictTest : public ::testing::TestWithParam<Case> {};

TEST_P(VerdictTest, MatchesTheCertificate) { EXPECT_EQ(Check(GetParam().leaf), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Leaves, VerdictTest, ::testing::ValuesIn(Cases()), [](const auto& info) {
  std::string name = info.param.leaf;
  for (char& c : name) {
    if (c == '-') c = '_';
  }
  return name;
});

TEST(RevocationCheckTest, AcceptsOnceTheCrlIsServedAfterTheResponderWentDown) {
  EXPECT_EQ(Check("late"), ChainVerdict::HasErrors);
  std::filesystem::copy_file(pki->Path("intermediate.crl"), pki->Path("late.crl"),
                             std::filesystem::copy_options::overwrite_existing);
  EXPECT_EQ(Check("late"), ChainVerdict::Valid);
}

TEST(RevocationCheckTest, HeldDataServesRepeatedChecksWithoutNewRequests) {
  testing::ResetHeldDataForTesting();
  long before = pki->Requests();
  long ocspBefore = pki->Requests("/ocsp");
  long issuersBefore = pki->Requests("/ca/");
  ASSERT_EQ(Check("good"), ChainVerdict::Valid);
  // Leaf and intermediate asked once each; the intermediate downloaded once.
  EXPECT_EQ(pki->Requests("/ocsp") - ocspBefore, 2);
  EXPECT_EQ(pki->Requests("/ca/") - issuersBefore, 1);
  long afterFirst = pki->Requests();

  EXPECT_EQ(Check("good"), ChainVerdict::Valid);
  EXPECT_EQ(pki->Requests(), afterFirst);

  // Another leaf of the same intermediate: only its own status is new.
  EXPECT_EQ(Check("good-second"), ChainVerdict::Valid);
  EXPECT_EQ(pki->Requests() - afterFirst, 1);
  EXPECT_GT(afterFirst, before);

  // A revoked answer and a CRL serve again too.
  for (const char* leaf : {"revoked-ocsp", "crl-only-revoked"}) {
    SCOPED_TRACE(leaf);
    EXPECT_EQ(Check(leaf), ChainVerdict::HasErrors);
    long held = pki->Requests();
    EXPECT_EQ(Check(leaf), ChainVerdict::HasErrors);
    EXPECT_EQ(pki->Requests(), held);
  }
  long crlBefore = pki->Requests("/crl/");
  EXPECT_EQ(Check("crl-only"), ChainVerdict::Valid);  // same CRL URL as crl-only-revoked
  EXPECT_EQ(pki->Requests("/crl/"), crlBefore);
}

TEST(RevocationCheckTest, DataHeldOnDiskServesALaterRunWithoutRequests) {
  testing::ResetHeldDataForTesting();
  for (const char* leaf : {"good", "crl-only", "revoked-ocsp", "under-int-crl"}) Check(leaf);
  // A later run: nothing in the process, the same cache folder.
  testing::ResetHeldDataForTesting();
  const long before = pki->Requests();
  EXPECT_EQ(Check("good"), ChainVerdict::Valid);
  EXPECT_EQ(Check("crl-only"), ChainVerdict::Valid);
  EXPECT_EQ(Check("revoked-ocsp"), ChainVerdict::HasErrors);
  EXPECT_EQ(Check("under-int-crl"), ChainVerdict::Valid);
  EXPECT_EQ(pki->Requests(), before);

  // An answer without a next update is held in the process only.
  Check("nonext");
  testing::ResetHeldDataForTesting();
  const long nonextBefore = pki->Requests("/ocsp/nonext");
  EXPECT_EQ(Check("nonext"), ChainVerdict::Valid);
  EXPECT_EQ(pki->Requests("/ocsp/nonext") - nonextBefore, 1);
}

// An answer, a CRL and an issuer valid until 9999 serve a later run like any other.
TEST(RevocationCheckTest, TimesBeyondTheClockRangeCountAsFarAhead) {
  for (const char* leaf : {"forever-ocsp", "forever-crl", "under-int-forever"}) {
    SCOPED_TRACE(leaf);
    testing::ResetHeldDataForTesting();
    EXPECT_EQ(Check(leaf), ChainVerdict::Valid);
    testing::ResetHeldDataForTesting();
    const long before = pki->Requests();
    EXPECT_EQ(Check(leaf), ChainVerdict::Valid);
    EXPECT_EQ(pki->Requests(), before) << "held on disk";
  }
}

// The rule by which an answer takes the place of one the process holds (the disk follows it
// too): "revoked" wins whatever the ages, a newer answer replaces one that says the same.
TEST(HeldAnswersTest, AnAnswerReplacesAHeldOneOnlyWhenItSupersedesIt) {
  using enum RevocationStatus;
  const auto now = RevocationCache::Clock::now();
  const auto older = now - std::chrono::hours(2);
  const auto newer = now - std::chrono::minutes(5);
  struct Case {
    const char* name;
    HeldOcsp held;
    HeldOcsp incoming;
    bool replaces;
  };
  const Case cases[] = {
      {"a newer good over a good", {Good, older}, {Good, newer}, true},
      {"an older good over a good", {Good, newer}, {Good, older}, false},
      {"a good as old as the held one", {Good, newer}, {Good, newer}, false},
      {"a newer good over a revoked", {Revoked, older}, {Good, newer}, false},
      {"an older revoked over a good", {Good, newer}, {Revoked, older}, true},
      {"a newer revoked over a revoked", {Revoked, older}, {Revoked, newer}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Supersedes(c.incoming, c.held), c.replaces);
    RevocationCache cache;
    EXPECT_TRUE(cache.KeepOcsp("id", c.held, now + std::chrono::hours(1)));
    EXPECT_EQ(cache.KeepOcsp("id", c.incoming, now + std::chrono::hours(1)), c.replaces);
    const HeldOcsp expected = c.replaces ? c.incoming : c.held;
    const auto found = cache.FindOcsp("id");
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->status, expected.status);
    EXPECT_EQ(found->thisUpdate, expected.thisUpdate);
  }
  // What no longer serves is no obstacle.
  RevocationCache cache;
  cache.KeepOcsp("id", {Revoked, newer}, now - std::chrono::seconds(1));
  cache.KeepOcsp("id", {Good, older}, now + std::chrono::hours(1));
  EXPECT_EQ(cache.FindOcsp("id")->status, Good);
}

TEST(TimePointTest, ReadsEveryStatableTimeWithoutOverflow) {
  const auto now = RevocationCache::Clock::now();
  const auto years = [](int n) { return std::chrono::years(n); };
  struct Case {
    const char* time;
    RevocationCache::Clock::time_point earliest;
    RevocationCache::Clock::time_point latest;
  };
  const Case cases[] = {
      {"99991231235959Z", now + years(90), now + years(110)},  // beyond 2262: clamped, still far ahead
      {"00000101000000Z", now - years(110), now - years(90)},  // and as far behind
      {"20500101000000Z", RevocationCache::Clock::from_time_t(2524608000),
       RevocationCache::Clock::from_time_t(2524608000)},
      {"19700101000010Z", RevocationCache::Clock::from_time_t(10), RevocationCache::Clock::from_time_t(10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    std::unique_ptr<ASN1_TIME, OpenSslDeleter<ASN1_TIME_free>> time(ASN1_TIME_new());
    ASSERT_EQ(ASN1_TIME_set_string_X509(time.get(), c.time), 1);
    const auto read = ToTimePoint(time.get());
    ASSERT_TRUE(read.has_value());
    // Read against a clock that moves on: a second either way.
    EXPECT_GE(*read, c.earliest - std::chrono::seconds(1));
    EXPECT_LE(*read, c.latest + std::chrono::seconds(1));
  }
  EXPECT_EQ(ToTimePoint(nullptr), std::nullopt);
}

// Whatever lies on disk under the key of an item is checked as a fresh answer would be, and
// one that fails never stands in the way of a fresh fetch, which replaces it.
TEST(RevocationCheckTest, HeldItemsThatFailTheChecksAreFetchedAfresh) {
  const auto inAnHour = DiskStore::Clock::now() + std::chrono::hours(1);
  struct Case {
    const char* name;
    const char* leaf;
    HeldKind kind;
    std::string key;
    std::string planted;
    ChainVerdict expected;
    const char* fetchedPrefix;
  };
  // The previous PKI's intermediate under the same address: same name, another key.
  TestPki earlier({});
  const std::string sameAddress = pki->Url("/ca/intermediate.der");
  const Case cases[] = {
      {"stale good answer", "revoked-ocsp", HeldKind::OcspAnswer, pki->CertIdKey("revoked-ocsp"),
       eplist::testing::ReadFile(pki->AnswerFile("/ocsp/stale", "revoked-ocsp")), ChainVerdict::HasErrors,
       "/ocsp"},
      {"badly signed answer", "revoked-ocsp", HeldKind::OcspAnswer, pki->CertIdKey("revoked-ocsp"),
       eplist::testing::ReadFile(pki->AnswerFile("/ocsp/badsig", "revoked-ocsp")), ChainVerdict::HasErrors,
       "/ocsp"},
      {"answer about another certificate", "revoked-ocsp", HeldKind::OcspAnswer,
       pki->CertIdKey("revoked-ocsp"), eplist::testing::ReadFile(pki->AnswerFile("/ocsp", "good")),
       ChainVerdict::HasErrors, "/ocsp"},
      {"garbage answer", "good", HeldKind::OcspAnswer, pki->CertIdKey("good"), "garbage", ChainVerdict::Valid,
       "/ocsp"},
      {"stale CRL", "crl-only-revoked", HeldKind::Crl, pki->Url("/crl/intermediate.crl"),
       eplist::testing::ReadFile(pki->Path("intermediate.stale.crl")), ChainVerdict::HasErrors, "/crl/"},
      {"CRL of another key", "crl-only-revoked", HeldKind::Crl, pki->Url("/crl/intermediate.crl"),
       eplist::testing::ReadFile(pki->Path("intermediate.badsig.crl")), ChainVerdict::HasErrors, "/crl/"},
      {"issuer of an earlier PKI", "good", HeldKind::IssuerCertificate, sameAddress,
       eplist::testing::ReadFile(earlier.Path("intermediate.der")), ChainVerdict::Valid, "/ca/"},
      {"issuer that is no certificate", "good", HeldKind::IssuerCertificate, sameAddress, "garbage",
       ChainVerdict::Valid, "/ca/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    eplist::testing::TempDir cache;
    setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    testing::ResetHeldDataForTesting();
    DiskStore(cache.path() + "/eplist").Save(c.kind, c.key, c.planted, inAnHour);
    const long before = pki->Requests(c.fetchedPrefix);
    EXPECT_EQ(Check(c.leaf), c.expected);
    EXPECT_GE(pki->Requests(c.fetchedPrefix) - before, 1) << "fetched afresh";
    // ... and replaced: a later run needs no request at all.
    testing::ResetHeldDataForTesting();
    const long after = pki->Requests();
    EXPECT_EQ(Check(c.leaf), c.expected);
    EXPECT_EQ(pki->Requests(), after);
  }
}

TEST(RevocationCheckTest, FailedSourcesAreAskedAgain) {
  testing::ResetHeldDataForTesting();
  EXPECT_EQ(Check("crl-missing"), ChainVerdict::HasErrors);
  long before = pki->Requests("/crl/missing.crl");
  EXPECT_EQ(Check("crl-missing"), ChainVerdict::HasErrors);
  EXPECT_EQ(pki->Requests("/crl/missing.crl") - before, 1);
}

TEST(RevocationCheckTest, ConcurrentChecksAgree) {
  testing::ResetHeldDataForTesting();
  const std::vector<std::pair<std::string, ChainVerdict>> leaves = {
      {"good", ChainVerdict::Valid},
      {"revoked-ocsp", ChainVerdict::HasErrors},
      {"crl-only", ChainVerdict::Valid},
      {"under-int-revoked", ChainVerdict::HasErrors}};
  std::vector<ChainVerdict> verdicts(16, ChainVerdict::NoChain);
  std::vector<X509Ptr> certs;
  for (std::size_t i = 0; i < verdicts.size(); ++i)
    certs.push_back(pki->Load(leaves[i % leaves.size()].first));
  {
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < verdicts.size(); ++i) {
      threads.emplace_back([&, i] { verdicts[i] = BuildAndVerifyChain(certs[i].get()); });
    }
  }
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    SCOPED_TRACE(leaves[i % leaves.size()].first);
    EXPECT_EQ(verdicts[i], leaves[i % leaves.size()].second);
  }
}

}  // namespace
}  // namespace eplist::certs
