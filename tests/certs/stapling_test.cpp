// Stapled OCSP answers, through real handshakes with openssl s_server on 127.0.0.1 in TLS 1.2
// (the answer comes after the certificate) and TLS 1.3 (the answer comes with it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "certs/disk_store.h"
#include "certs/revocation_check.h"
#include "certs/testing_hooks.h"
#include "http/web_client.h"
#include "support/cache_folder.h"
#include "test_pki.h"

namespace eplist::certs {
namespace {

using test::TestPki;

[[maybe_unused]] const bool kOwnCacheFolders = eplist::testing::GiveEveryTestItsOwnCacheFolder();

bool ToolHook(const http::RequestInfo&, X509* certificate, STACK_OF(X509) *, http::SslPolicyErrors errors) {
  return errors == http::SslPolicyErrors::None && BuildAndVerifyChain(certificate) == ChainVerdict::Valid;
}

TestPki* pki = nullptr;

class StaplingEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
      unsetenv(name);
    pki = new TestPki({
        "--leaf=dead,ocsp={dead}/ocsp,issuers",                           // only a staple can speak for it
        "--leaf=dead-revoked,ocsp-revoked,ocsp={dead}/ocsp,crl,issuers",  // its CRL calls it good
        "--leaf=live,ocsp=/ocsp/delegated,issuers",                       // its responder answers "good"
        "--leaf=live-revoked,revoked,ocsp=/ocsp/delegated,issuers",       // ... and "revoked" here
        "--leaf=crl-revoked,revoked,ocsp={dead}/ocsp,crl,issuers",        // its CRL says "revoked"
        "--leaf=older,ocsp=/ocsp/older,issuers",  // its responder's answers are two hours old
        "--leaf=nonext-revoked,revoked,ocsp=/ocsp/nonext,issuers",  // "revoked", no next update
    });
    setenv("SSL_CERT_FILE", pki->Path("root.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", pki->dir().c_str(), 1);
    http::SetServerCertificateValidationCallback(ToolHook);
  }
  void TearDown() override {
    delete pki;
    pki = nullptr;
  }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new StaplingEnvironment);

struct Case {
  const char* name;
  const char* leaf;
  const char* staplePath;  // where the responder gives the staple; nullptr: the server staples nothing
  const char* stapleAbout;
  bool accepted;
  bool leafAsked;  // the leaf's own responder was asked
};

const Case kCases[] = {
    {"ValidStapleSettlesTheLeaf", "dead", "/ocsp", "dead", true, false},
    {"WithoutStapleTheSameLeafFails", "dead", nullptr, nullptr, false, false},
    {"StapledRevokedRejects", "dead-revoked", "/ocsp", "dead-revoked", false, false},
    {"WithoutStapleTheCrlAccepts", "dead-revoked", nullptr, nullptr, true, false},
    {"StaleStapleIsIgnored", "live", "/ocsp/stale", "live", true, true},
    {"BadlySignedStapleIsIgnored", "live", "/ocsp/badsig", "live", true, true},
    {"StapleSignedWithoutTheResponderUsageIsIgnored", "live", "/ocsp/delegated-noeku", "live", true, true},
    {"StapleAboutAnotherCertificateIsIgnored", "live", "/ocsp", "dead", true, true},
    {"StaleGoodStapleDoesNotSaveARevokedLeaf", "live-revoked", "/ocsp/stale", "live-revoked", false, true},
    {"GoodStapleAboutAnotherCertificateDoesNotSaveARevokedLeaf", "live-revoked", "/ocsp/wrongcert",
     "live-revoked", false, true},
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

class StaplingTest : public ::testing::TestWithParam<std::tuple<Case, const char*>> {};

// The leaf's server, stapling the answer in `stapleFile` (DER) unless it is empty.
std::unique_ptr<eplist::testing::ServerProcess> StartServer(const std::string& leaf,
                                                            const std::string& stapleFile,
                                                            const std::string& tls) {
  std::vector<std::string> argv{EPLIST_TEST_PYTHON,
                                EPLIST_TEST_SUPPORT "/staple_server.py",
                                "--cert",
                                pki->Path(leaf + ".pem"),
                                "--key",
                                pki->Path(leaf + ".key"),
                                "--chain",
                                pki->Path("intermediate.pem"),
                                "--tls",
                                tls};
  if (!stapleFile.empty()) argv.insert(argv.end(), {"--status-file", stapleFile});
  return std::make_unique<eplist::testing::ServerProcess>(argv);
}

std::string UrlOf(const std::string& leaf, const eplist::testing::ServerProcess& server) {
  return "https://" + leaf + ".localhost:" + std::to_string(server.port()) + "/";
}

// Whether a fetch from the leaf's server goes through.
bool FetchAccepted(const std::string& leaf, const std::string& stapleFile) {
  const auto server = StartServer(leaf, stapleFile, "1.3");
  try {
    return http::Get(UrlOf(leaf, *server), "", 20000).rfind("<HTML>", 0) == 0;
  } catch (const http::HttpRequestError&) {
    return false;
  }
}

TEST_P(StaplingTest, DecidesAsTheStapleAllows) {
  const auto& [c, tls] = GetParam();
  testing::ResetHeldDataForTesting();
  const auto server =
      StartServer(c.leaf, c.staplePath ? pki->AnswerFile(c.staplePath, c.stapleAbout) : "", tls);
  const long leafRequestsBefore = pki->Requests("/ocsp/delegated");
  const std::string url = UrlOf(c.leaf, *server);
  if (c.accepted) {
    EXPECT_EQ(http::Get(url, "", 20000).rfind("<HTML>", 0), 0u);
  } else {
    EXPECT_THROW(http::Get(url, "", 20000), http::HttpRequestError);
  }
  EXPECT_EQ(pki->Requests("/ocsp/delegated") > leafRequestsBefore, c.leafAsked);
}

// The leaf was revoked after its server took a "good" answer, and staples it still. A
// "revoked" that is held, in the process or on disk, from its responder or its CRL, wins over
// it, and the stapled "good" never takes its place: neither this run nor a later one accepts.
TEST(StapleAndHeldDataTest, AHeldRevokedWinsOverAStapledGood) {
  struct Case {
    const char* name;
    const char* leaf;
    bool newProcessEachRun;
  };
  const Case cases[] = {
      {"answer held on disk", "live-revoked", true},
      {"answer held in the process", "live-revoked", false},
      {"CRL held on disk", "crl-revoked", true},
      {"CRL held in the process", "crl-revoked", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    eplist::testing::TempDir cache;
    setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    testing::ResetHeldDataForTesting();
    const std::string goodStaple = pki->AnswerFile("/ocsp/good", c.leaf);
    EXPECT_FALSE(FetchAccepted(c.leaf, "")) << "without a staple";
    if (c.newProcessEachRun) testing::ResetHeldDataForTesting();
    EXPECT_FALSE(FetchAccepted(c.leaf, goodStaple)) << "with the old good answer stapled";
    if (c.newProcessEachRun) testing::ResetHeldDataForTesting();
    const long before = pki->Requests();
    EXPECT_FALSE(FetchAccepted(c.leaf, "")) << "without a staple again";
    EXPECT_EQ(pki->Requests(), before) << "decided by what is held";
  }
}

// A "revoked" held in the process alone (its answer names no next update, so it never goes
// to disk) keeps a stapled "good" off the disk too, where a later run would take it as it stands.
TEST(StapleAndHeldDataTest, AStapleStaysOffTheDiskPastARevokedHeldInTheProcess) {
  testing::ResetHeldDataForTesting();
  const std::string goodStaple = pki->AnswerFile("/ocsp/good", "nonext-revoked");
  EXPECT_FALSE(FetchAccepted("nonext-revoked", ""));
  EXPECT_FALSE(FetchAccepted("nonext-revoked", goodStaple));
  EXPECT_FALSE(DiskStore::ForUser().Load(HeldKind::OcspAnswer, pki->CertIdKey("nonext-revoked")).has_value());
  testing::ResetHeldDataForTesting();
  EXPECT_FALSE(FetchAccepted("nonext-revoked", ""));
}

// A valid staple takes the place of the answer held on disk only when it is newer.
TEST(StapleAndHeldDataTest, AStapleReplacesOnlyAnOlderHeldAnswer) {
  struct Case {
    const char* leaf;  // its responder's answer is held first
    const char* staplePath;
    bool replaced;
  };
  const Case cases[] = {
      {"live", "/ocsp/older", false},      // held: five minutes old; stapled: two hours
      {"older", "/ocsp/delegated", true},  // held: two hours old; stapled: five minutes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.leaf);
    eplist::testing::TempDir cache;
    setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    testing::ResetHeldDataForTesting();
    EXPECT_TRUE(FetchAccepted(c.leaf, ""));
    testing::ResetHeldDataForTesting();
    const std::string stapleFile = pki->AnswerFile(c.staplePath, c.leaf);
    EXPECT_TRUE(FetchAccepted(c.leaf, stapleFile));
    const auto held = DiskStore::ForUser().Load(HeldKind::OcspAnswer, pki->CertIdKey(c.leaf));
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(*held == eplist::testing::ReadFile(stapleFile), c.replaced);
  }
}

INSTANTIATE_TEST_SUITE_P(Staples, StaplingTest,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Values("1.2", "1.3")),
                         [](const auto& info) {
                           std::string tls = std::get<1>(info.param);
                           return std::string(std::get<0>(info.param).name) + "_Tls" + tls.substr(0, 1) +
                                  tls.substr(2);
                         });

}  // namespace
}  // namespace eplist::certs
