// The revocation check as the tool's TLS hook uses it, through real HTTPS fetches from
// loopback servers presenting test PKI certificates.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "certs/revocation_check.h"
#include "certs/testing_hooks.h"
#include "http/web_client.h"
#include "support/cache_folder.h"
#include "test_pki.h"

namespace eplist::certs {
namespace {

using test::TestPki;

[[maybe_unused]] const bool kOwnCacheFolders = eplist::testing::GiveEveryTestItsOwnCacheFolder();

std::atomic<int> hookCalls{0};
std::atomic<bool> checkChain{true};   // false: the TLS layer's verdict alone
std::atomic<bool> heedVerdict{true};  // false: the check's own chain alone

// What the tool's hook does: the TLS layer's verdict first, then the chain with revocation.
bool ToolHook(const http::RequestInfo&, X509* certificate, STACK_OF(X509) *, http::SslPolicyErrors errors) {
  ++hookCalls;
  if (heedVerdict && errors != http::SslPolicyErrors::None) return false;
  return !checkChain || BuildAndVerifyChain(certificate) == ChainVerdict::Valid;
}

enum class Sends { Chain, LeafOnly };

// A loopback server (tests/support/test_server.py) answering "hello" on "/" and never
// answering on "/hang", over TLS with the key of `leaf` when given, sending its chain (the
// leaf and its intermediates) or the leaf alone.
class HelloServer {
 public:
  HelloServer(const std::string& dir, const std::string& name, const std::string& leaf,
              Sends sends = Sends::Chain) {
    std::string script = dir + "/" + name + ".json";
    std::ofstream(script) << R"({"routes": {"/": {"status": "200 OK", "body": "hello"},)"
                          << R"( "/hang": {"status": "200 OK", "header_delay": 60}}})";
    std::vector<std::string> argv{
        EPLIST_TEST_PYTHON,       EPLIST_TEST_SUPPORT "/test_server.py", "--script", script, "--log",
        dir + "/" + name + ".log"};
    if (!leaf.empty()) {
      argv.insert(argv.end(), {"--cert", dir + "/" + leaf + (sends == Sends::Chain ? ".chain.pem" : ".pem"),
                               "--key", dir + "/" + leaf + ".key"});
    }
    process_ = std::make_unique<eplist::testing::ServerProcess>(argv);
    port_ = std::to_string(process_->port());
  }
  const std::string& port() const { return port_; }

 private:
  std::unique_ptr<eplist::testing::ServerProcess> process_;
  std::string port_;
};

std::string MakeTempDir() {
  char pattern[] = "/tmp/eplist-https-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

struct World {
  std::string scripts = MakeTempDir();
  // Plain HTTP; its "/hang" is also the OCSP location of a leaf whose responder never answers.
  HelloServer plain{scripts, "plain", ""};
  TestPki pki{{"--leaf=served-good,dns=good.localhost,ip=127.0.0.1,ocsp,crl,issuers",
               "--ca=int-revoked,revoked,ocsp,crl,issuers",
               "--leaf=served-under-revoked,issuer=int-revoked,dns=revoked.localhost,ocsp,issuers",
               "--leaf=served-hanging-responder,dns=hang.localhost,ocsp=http://127.0.0.1:" + plain.port() +
                   "/hang,issuers",
               "--leaf=served-hanging-crl,dns=hang-crl.localhost,ocsp=http://127.0.0.1:" + plain.port() +
                   "/hang,crl,issuers"}};
  HelloServer good{pki.dir(), "good", "served-good"};
  HelloServer goodLeafOnly{pki.dir(), "good-leaf-only", "served-good", Sends::LeafOnly};
  HelloServer underRevoked{pki.dir(), "under-revoked", "served-under-revoked"};
  HelloServer hangingResponder{pki.dir(), "hanging-responder", "served-hanging-responder"};
  HelloServer hangingWithCrl{pki.dir(), "hanging-crl", "served-hanging-crl"};
  // The requests the plain server has seen for `path`.
  long PlainRequests(const std::string& path) const {
    const std::string log = eplist::testing::ReadFile(scripts + "/plain.log");
    long count = 0;
    for (auto at = log.find("POST " + path + " "); at != std::string::npos;
         at = log.find("POST " + path + " ", at + 1))
      ++count;
    return count;
  }
  ~World() {
    std::error_code ignored;
    std::filesystem::remove_all(scripts, ignored);
  }
};
World* world = nullptr;

class HttpsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name :
         {"HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
      unsetenv(name);
    }
    world = new World;
    setenv("SSL_CERT_FILE", world->pki.Path("root.pem").c_str(), 1);
    setenv("SSL_CERT_DIR", world->pki.dir().c_str(), 1);
    http::SetServerCertificateValidationCallback(ToolHook);
  }
  void TearDown() override {
    delete world;
    world = nullptr;
  }
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new HttpsEnvironment);

TEST(HttpsCheckTest, AcceptsAGoodChainByNameAndByAddress) {
  for (std::string host : {"good.localhost", "127.0.0.1"}) {
    SCOPED_TRACE(host);
    int before = hookCalls;
    EXPECT_EQ(http::Get("https://" + host + ":" + world->good.port() + "/", "", 20000), "hello");
    EXPECT_GT(hookCalls, before);
  }
}

// A cold check builds its chain from what the server sent: the OCSP answers for the leaf and
// its intermediate are all it asks for (together). A server that sends its certificate alone
// has its issuer fetched from the caIssuers address first. (The TLS layer, which downloads
// nothing, finds no chain for that one: the check's own chain alone decides here.)
TEST(HttpsCheckTest, AColdCheckDrawsOnTheCertificatesTheServerSent) {
  struct Case {
    const char* name;
    const HelloServer& server;
    long issuerFetches;
  };
  const Case cases[] = {{"chain sent", world->good, 0}, {"leaf only", world->goodLeafOnly, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    heedVerdict = c.issuerFetches == 0;
    eplist::testing::TempDir cache;
    setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    testing::ResetHeldDataForTesting();
    const long issuersBefore = world->pki.Requests("/ca/");
    const long answersBefore = world->pki.Requests("/ocsp");
    EXPECT_EQ(http::Get("https://good.localhost:" + c.server.port() + "/", "", 20000), "hello");
    EXPECT_EQ(world->pki.Requests("/ca/") - issuersBefore, c.issuerFetches);
    EXPECT_EQ(world->pki.Requests("/ocsp") - answersBefore, 2);
  }
  heedVerdict = true;
}

TEST(HttpsCheckTest, RefusesAChainWithARevokedIntermediate) {
  std::string url = "https://revoked.localhost:" + world->underRevoked.port() + "/";
  // The TLS layer alone accepts the chain: only its revocation status is wrong.
  checkChain = false;
  EXPECT_EQ(http::Get(url, "", 20000), "hello");
  checkChain = true;
  try {
    http::Get(url, "", 20000);
    FAIL() << "the fetch succeeded";
  } catch (const http::HttpRequestError& e) {
    EXPECT_STREQ(e.what(), "The SSL connection could not be established, see inner exception.");
  }
}

TEST(HttpsCheckTest, RevocationFetchesEndWithTheFetchTheyServe) {
  // Our own limit, 2 s here (15 s in the tool), is longer than what is left of the fetch.
  testing::SetRevocationFetchTimeLimitForTesting(std::chrono::seconds(2));
  // The responder never answers; alone, a revocation fetch would wait out its own limit.
  auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(http::Get("https://hang.localhost:" + world->hangingResponder.port() + "/", "", 1000),
               http::HttpRequestError);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  const long asked = world->PlainRequests("/hang");
  EXPECT_GE(asked, 1);

  // Cut short by the fetch it served, the wait says nothing of the responder: the next
  // handshake asks it again. Now it runs out our own limit, and the CRL answers.
  EXPECT_EQ(http::Get("https://hang-crl.localhost:" + world->hangingWithCrl.port() + "/", "", 20000),
            "hello");
  const long askedAgain = world->PlainRequests("/hang");
  EXPECT_EQ(askedAgain, asked + 1);

  // Timed out on its own, it is not asked again in this process.
  EXPECT_THROW(http::Get("https://hang.localhost:" + world->hangingResponder.port() + "/", "", 20000),
               http::HttpRequestError);
  EXPECT_EQ(world->PlainRequests("/hang"), askedAgain);
  testing::SetRevocationFetchTimeLimitForTesting(std::chrono::milliseconds::zero());
}

TEST(HttpsCheckTest, PlainHttpMakesNoCheck) {
  int before = hookCalls;
  EXPECT_EQ(http::Get("http://127.0.0.1:" + world->plain.port() + "/", "", 20000), "hello");
  EXPECT_EQ(hookCalls, before);
}

}  // namespace
}  // namespace eplist::certs
