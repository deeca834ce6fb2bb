// Stapled OCSP answers, through real handshakes with openssl s_server on 127.0.0.1 in TLS 1.2
// (the answer comes after the certificate) and TLS 1.3 (the answer comes with it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

TEST_P(StaplingTest, DecidesAsTheStapleAllows) {
  const auto& [c, tls] = GetParam();
  testing::ResetHeldDataForTesting();
  std::vector<std::string> argv{EPLIST_TEST_PYTHON,
                                EPLIST_TEST_SUPPORT "/staple_server.py",
                                "--cert",
                                pki->Path(std::string(c.leaf) + ".pem"),
                                "--key",
                                pki->Path(std::string(c.leaf) + ".key"),
                                "--chain",
                                pki->Path("intermediate.pem"),
                                "--tls",
                                tls};
  if (c.staplePath) argv.insert(argv.end(), {"--status-file", pki->AnswerFile(c.staplePath, c.stapleAbout)});
  eplist::testing::ServerProcess server(argv);

  const long leafRequestsBefore = pki->Requests("/ocsp/delegated");
  const std::string url =
      "https://" + std::string(c.leaf) + ".localhost:" + std::to_string(server.port()) + "/";
  if (c.accepted) {
    EXPECT_EQ(http::Get(url, "", 20000).rfind("<HTML>", 0), 0u);
  } else {
    EXPECT_THROW(http::Get(url, "", 20000), http::HttpRequestError);
  }
  EXPECT_EQ(pki->Requests("/ocsp/delegated") > leafRequestsBefore, c.leafAsked);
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
