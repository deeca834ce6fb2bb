// Revocation data and issuers are fetched through the proxy the environment names for http.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "certs/revocation_check.h"
#include "test_pki.h"

namespace eplist::certs {
namespace {

using test::ChildProcess;
using test::TestPki;

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(ProxyCheckTest, RevocationFetchesGoThroughTheHttpProxy) {
  // Only GETs on this path (CRLs, caIssuers): the test proxy forwards no request bodies.
  TestPki pki({"--ca=int-crl,crl,issuers", "--leaf=proxied,issuer=int-crl,crl,issuers"});
  std::string log = pki.Path("proxy.log");
  ChildProcess proxy({EPLIST_TEST_PYTHON, EPLIST_TEST_SUPPORT "/test_proxy.py", "--log", log}, true);
  std::string proxyUrl = "http://127.0.0.1:" + proxy.ReadLine();
  for (const char* name : {"NO_PROXY", "no_proxy", "ALL_PROXY", "all_proxy", "GATEWAY_INTERFACE"})
    unsetenv(name);
  setenv("HTTP_PROXY", proxyUrl.c_str(), 1);
  setenv("SSL_CERT_FILE", pki.Path("root.pem").c_str(), 1);
  setenv("SSL_CERT_DIR", pki.dir().c_str(), 1);

  EXPECT_EQ(BuildAndVerifyChain(pki.Load("proxied").get()), ChainVerdict::Valid);
  std::string seen = ReadFile(log);
  for (const std::string path : {"/ca/int-crl.der", "/crl/int-crl.crl", "/crl/root.crl"}) {
    EXPECT_NE(seen.find("GET " + pki.Url(path) + " HTTP/1.1"), std::string::npos) << path << " in:\n" << seen;
  }
  EXPECT_EQ(pki.Requests(), 3);
}

}  // namespace
}  // namespace eplist::certs
