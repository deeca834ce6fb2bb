// An http proxy variable that cannot be used fails every revocation source: the check never
// goes direct instead. The proxy environment is read once per process: a binary of its own.
#include <gtest/gtest.h>

#include <cstdlib>

#include "certs/revocation_check.h"
#include "support/cache_folder.h"
#include "test_pki.h"

namespace eplist::certs {
namespace {

[[maybe_unused]] const bool kOwnCacheFolders = eplist::testing::GiveEveryTestItsOwnCacheFolder();

TEST(UnusableProxyTest, RevocationSourcesFailRatherThanGoDirect) {
  test::TestPki pki({"--leaf=reachable,ocsp,crl,issuers"});
  for (const char* name :
       {"http_proxy", "ALL_PROXY", "all_proxy", "NO_PROXY", "no_proxy", "GATEWAY_INTERFACE"})
    unsetenv(name);
  setenv("HTTP_PROXY", "https://proxy.localhost:1", 1);  // an https proxy is not one the client can use
  setenv("SSL_CERT_FILE", pki.Path("root.pem").c_str(), 1);
  setenv("SSL_CERT_DIR", pki.dir().c_str(), 1);
  EXPECT_NE(BuildAndVerifyChain(pki.Load("reachable").get()), ChainVerdict::Valid);
  EXPECT_EQ(pki.Requests(), 0) << "a revocation source was asked without the proxy";
}

}  // namespace
}  // namespace eplist::certs
