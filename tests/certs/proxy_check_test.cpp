// Revocation data and issuers are fetched through the proxy the environment names for http.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "certs/revocation_check.h"
#include "certs/revocation_fetch.h"
#include "loopback.h"
#include "support/cache_folder.h"
#include "test_pki.h"

namespace eplist::certs {
namespace {

using test::TestPki;

[[maybe_unused]] const bool kOwnCacheFolders = eplist::testing::GiveEveryTestItsOwnCacheFolder();

// One PKI and one proxy for the process: the trusted roots and the proxy settings are read once.
class ProxyCheckTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    pki_ = std::make_unique<TestPki>(std::vector<std::string>{
        "--ca=int-crl,crl,issuers", "--leaf=proxied,issuer=int-crl,crl,issuers",
        "--leaf=ocsp-good,ocsp,issuers", "--leaf=ocsp-revoked,ocsp-revoked,ocsp,crl,issuers"});
    proxy_ = std::make_unique<eplist::testing::ServerProcess>(std::vector<std::string>{
        EPLIST_TEST_PYTHON, EPLIST_TEST_SUPPORT "/test_proxy.py", "--log", LogPath()});
    const std::string proxyUrl = "http://127.0.0.1:" + std::to_string(proxy_->port());
    for (const char* name : {"no_proxy", "ALL_PROXY", "all_proxy", "GATEWAY_INTERFACE"}) unsetenv(name);
    setenv("HTTP_PROXY", proxyUrl.c_str(), 1);
    setenv("NO_PROXY", "direct.localhost", 1);  // only for the redirect test: every source is 127.0.0.1
    setenv("SSL_CERT_FILE", pki_->Path("root.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", pki_->dir().c_str(), 1);
  }
  static void TearDownTestSuite() {
    proxy_.reset();
    pki_.reset();
  }

  static std::string LogPath() { return pki_->Path("proxy.log"); }
  // The request heads the proxy has received so far.
  static std::string ProxyLog() {
    std::ifstream in(LogPath());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static ChainVerdict Verify(const std::string& leaf) { return BuildAndVerifyChain(pki_->Load(leaf).get()); }

  static inline std::unique_ptr<TestPki> pki_;
  static inline std::unique_ptr<eplist::testing::ServerProcess> proxy_;
};

TEST_F(ProxyCheckTest, RevocationFetchesGoThroughTheHttpProxy) {
  const long before = pki_->Requests();
  EXPECT_EQ(Verify("proxied"), ChainVerdict::Valid);
  const std::string seen = ProxyLog();
  for (const std::string path : {"/ca/int-crl.der", "/crl/int-crl.crl", "/crl/root.crl"}) {
    EXPECT_NE(seen.find("GET " + pki_->Url(path) + " HTTP/1.1"), std::string::npos) << path << " in:\n"
                                                                                    << seen;
  }
  EXPECT_EQ(pki_->Requests() - before, 3);
}

TEST_F(ProxyCheckTest, OcspRequestsAndAnswersGoThroughTheHttpProxy) {
  const std::size_t logBefore = ProxyLog().size();
  const long before = pki_->Requests("/ocsp");
  // Verdicts only an answer of the responder gives: a leaf without a CRL, and a leaf whose
  // CRL does not list it although the responder calls it revoked.
  EXPECT_EQ(Verify("ocsp-good"), ChainVerdict::Valid);
  EXPECT_EQ(Verify("ocsp-revoked"), ChainVerdict::HasErrors);

  const std::string seen = ProxyLog().substr(logBefore);
  const std::string post = "POST " + pki_->Url("/ocsp") + " HTTP/1.1";
  long posts = 0;
  for (auto at = seen.find(post); at != std::string::npos; at = seen.find(post, at + 1)) ++posts;
  EXPECT_GE(posts, 2) << seen;
  EXPECT_EQ(pki_->Requests("/ocsp") - before, posts) << "every OCSP request went through the proxy";
}

// Every hop of a revocation fetch takes the proxy that its own host calls for: here the
// first host is one to reach directly and the one it redirects to is not.
TEST_F(ProxyCheckTest, EveryRedirectHopTakesTheProxyOfItsOwnHost) {
  eplist::testing::TempDir dir;
  http::testing::TestServer server(dir);
  server.SetRoutes("\"/hop\": " + http::testing::Route("302 Found", {{"Location", server.Url("/target")}}) +
                   ", \"/target\": " + http::testing::Route("200 OK", {}, "data"));
  const std::size_t logBefore = ProxyLog().size();
  EXPECT_EQ(FetchRevocationData(server.Url("/hop", "direct.localhost")), "data");
  const std::string seen = ProxyLog().substr(logBefore);
  EXPECT_NE(seen.find("GET " + server.Url("/target") + " HTTP/1.1"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("direct.localhost"), std::string::npos) << seen;
  ASSERT_EQ(server.Requests().size(), 2u);
}

}  // namespace
}  // namespace eplist::certs
