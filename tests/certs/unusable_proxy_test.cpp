// An http proxy variable that cannot be used fails every revocation source: the check never
// goes direct instead. The proxy environment is read once per process: a binary of its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "certs/revocation_check.h"
#include "certs/revocation_fetch.h"
#include "loopback.h"
#include "support/cache_folder.h"
#include "test_pki.h"

namespace eplist::certs {
namespace {

[[maybe_unused]] const bool kOwnCacheFolders = eplist::testing::GiveEveryTestItsOwnCacheFolder();

class UnusableProxyEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"http_proxy", "ALL_PROXY", "all_proxy", "no_proxy", "GATEWAY_INTERFACE"})
      unsetenv(name);
    setenv("HTTP_PROXY", "https://proxy.localhost:1", 1);  // an https proxy is not one the client can use
    setenv("NO_PROXY", "direct.localhost", 1);
  }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new UnusableProxyEnvironment);

TEST(UnusableProxyTest, RevocationSourcesFailRatherThanGoDirect) {
  test::TestPki pki({"--leaf=reachable,ocsp,crl,issuers"});
  setenv("SSL_CERT_FILE", pki.Path("root.pem").c_str(), 1);
  setenv("SSL_CERT_DIR", pki.dir().c_str(), 1);
  EXPECT_NE(BuildAndVerifyChain(pki.Load("reachable").get()), ChainVerdict::Valid);
  EXPECT_EQ(pki.Requests(), 0) << "a revocation source was asked without the proxy";
}

// A source reached directly that redirects to a host the proxy is for: that hop fails too.
TEST(UnusableProxyTest, ARedirectToAHostOfTheProxyFailsRatherThanGoDirect) {
  eplist::testing::TempDir dir;
  http::testing::TestServer server(dir);
  server.SetRoutes("\"/hop\": " + http::testing::Route("302 Found", {{"Location", server.Url("/target")}}) +
                   ", \"/target\": " + http::testing::Route("200 OK", {}, "data"));
  EXPECT_FALSE(FetchRevocationData(server.Url("/hop", "direct.localhost")).has_value());
  const auto logged = server.Requests();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].requestLine.rfind("GET /hop ", 0), 0u);
}

}  // namespace
}  // namespace eplist::certs
