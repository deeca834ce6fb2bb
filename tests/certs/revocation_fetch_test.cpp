// The revocation data transfers against loopback servers: their caps, fetches side by side,
// and sources remembered as unreachable.
#include "certs/revocation_fetch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "certs/testing_hooks.h"
#include "loopback.h"
#include "test_pki.h"

namespace eplist::certs {
namespace {

using http::testing::Route;
using http::testing::TestServer;

class RevocationFetchTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* name : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) unsetenv(name);
  }
  void SetUp() override { testing::ResetHeldDataForTesting(); }
  void TearDown() override {
    testing::SetRevocationFetchTimeLimitForTesting(std::chrono::milliseconds::zero());
  }

  eplist::testing::TempDir dir_;
  TestServer server_{dir_};
};

TEST_F(RevocationFetchTest, AnswersOutsideTheCapsAreFailedSources) {
  const std::string over(kMaxRevocationDataBytes + 1, 'x');
  const std::string overLength = std::to_string(kMaxRevocationDataBytes + 1);
  // The server reads its script for every request: the one large body gets a server of its own.
  TestServer large(dir_);
  large.SetRoutes("\"/big-chunked\": " + Route("200 OK", {}, over, "\"length\": \"chunked\""));
  std::string redirects;
  for (int i = 0; i < 4; ++i) {
    redirects += "\"/r" + std::to_string(i) +
                 "\": " + Route("302 Found", {{"Location", "/r" + std::to_string(i + 1)}}) + ", ";
  }
  server_.SetRoutes(redirects + "\"/r4\": " + Route("200 OK", {}, "end") +
                    ", \"/ok\": " + Route("200 OK", {}, "data") +
                    ", \"/big\": " + Route("200 OK", {}, "x", "\"length\": \"" + overLength + "\"") +
                    ", \"/long-head\": " + Route("200 OK", {}, "data", "\"pad_headers\": 70000") +
                    ", \"/endless-trailers\": " +
                    Route("200 OK", {}, "data", "\"length\": \"chunked\", \"trailers\": 67108864") +
                    ", \"/missing\": " + Route("404 Not Found"));
  struct Case {
    const char* path;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"/ok", "data"},
      {"/r1", "end"},         // three redirects are followed
      {"/r0", std::nullopt},  // a fourth is not
      {"/big", std::nullopt},
      {"/long-head", std::nullopt},
      // Every trailer would be kept in memory: the head cap counts them, and the fetch ends
      // long before the server runs out of trailers to send.
      {"/endless-trailers", std::nullopt},
      {"/missing", std::nullopt},
  };
  EXPECT_FALSE(FetchRevocationData(large.Url("/big-chunked")).has_value());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto answer = FetchRevocationData(server_.Url(c.path));
    EXPECT_EQ(answer.has_value(), c.expected.has_value());
    if (answer && c.expected) {
      EXPECT_EQ(*answer, *c.expected);
    }
  }
  EXPECT_FALSE(FetchRevocationData(server_.Url("/ok", "localhost").replace(0, 4, "https")).has_value())
      << "https would need a certificate check of its own";
}

// Redirects are followed one hop at a time: relative or absolute, http only, and a POST stays
// one only through 307 and 308.
TEST_F(RevocationFetchTest, RedirectsAreFollowedHopByHop) {
  const auto redirect = [](const char* status, const std::string& location) {
    return Route(status, {{"Location", location}});
  };
  server_.SetRoutes("\"/rel\": " + redirect("302 Found", "ok") +
                    ", \"/abs\": " + redirect("301 Moved Permanently", server_.Url("/ok")) +
                    ", \"/post-307\": " + redirect("307 Temporary Redirect", "/posted") +
                    ", \"/post-308\": " + redirect("308 Permanent Redirect", "/posted") +
                    ", \"/post-303\": " + redirect("303 See Other", "/ok") +
                    ", \"/post-302\": " + redirect("302 Found", "/ok") +
                    ", \"/to-https\": " + redirect("302 Found", server_.Url("/ok").replace(0, 4, "https")) +
                    ", \"/no-location\": " + Route("302 Found") + ", \"/ok\": " +
                    Route("200 OK", {}, "data") + ", \"/posted\": " + Route("200 OK", {}, "posted"));
  struct Case {
    const char* path;
    bool post;
    std::optional<std::string> expected;
    const char* lastRequest;  // the request line the last hop sent
  };
  const Case cases[] = {
      {"/rel", false, "data", "GET /ok "},
      {"/abs", false, "data", "GET /ok "},
      {"/post-307", true, "posted", "POST /posted "},
      {"/post-308", true, "posted", "POST /posted "},
      {"/post-303", true, "data", "GET /ok "},
      {"/post-302", true, "data", "GET /ok "},
      {"/to-https", false, std::nullopt, "GET /to-https "},
      {"/no-location", false, std::nullopt, "GET /no-location "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const RevocationRequest request{server_.Url(c.path), c.post ? "ocsp" : "",
                                    c.post ? "application/ocsp-request" : ""};
    EXPECT_EQ(FetchRevocationData({request})[0], c.expected);
    const auto logged = server_.Requests();
    ASSERT_FALSE(logged.empty());
    EXPECT_EQ(logged.back().requestLine.rfind(c.lastRequest, 0), 0u) << logged.back().requestLine;
    const bool bodySent = std::find(logged.back().headers.begin(), logged.back().headers.end(),
                                    "Content-Length: 4") != logged.back().headers.end();
    EXPECT_EQ(bodySent, std::string_view(c.lastRequest).starts_with("POST"));
  }
}

// When a redirect target refuses the connection or runs out the time limit, that target is
// the source not asked again, not the address that sent us there.
TEST_F(RevocationFetchTest, TheHopThatFailedIsTheSourceRemembered) {
  testing::SetRevocationFetchTimeLimitForTesting(std::chrono::milliseconds(500));
  test::DeadPort dead;
  TestServer hanging(dir_);
  hanging.SetRoutes("\"/hang\": " + Route("200 OK", {}, "late", "\"header_delay\": 30"));
  const std::string refusing = "http://127.0.0.1:" + std::to_string(dead.port());
  server_.SetRoutes("\"/to-dead\": " + Route("302 Found", {{"Location", refusing + "/ocsp"}}) +
                    ", \"/to-hang\": " + Route("302 Found", {{"Location", hanging.Url("/hang")}}) +
                    ", \"/ok\": " + Route("200 OK", {}, "data"));
  EXPECT_FALSE(FetchRevocationData(server_.Url("/to-dead")).has_value());
  EXPECT_FALSE(FetchRevocationData(server_.Url("/to-hang")).has_value());
  EXPECT_EQ(FetchRevocationData(server_.Url("/ok")), "data") << "the first host is asked as before";

  dead.Listen();
  EXPECT_FALSE(FetchRevocationData(refusing + "/crl").has_value());
  EXPECT_FALSE(dead.HasPendingConnection()) << "the target that refused is not asked again";
  EXPECT_FALSE(FetchRevocationData(hanging.Url("/hang")).has_value());
  EXPECT_EQ(hanging.Requests().size(), 1u) << "the target that timed out is not asked again";
}

TEST_F(RevocationFetchTest, RequestsRunSideBySide) {
  // The server answers none of them until all three wait at once (or, after 10 s, with 503).
  server_.SetRoutes("\"/together\": " + Route("200 OK", {}, "ocsp answer", "\"barrier\": 3"));
  std::vector<RevocationRequest> requests(3, RevocationRequest{server_.Url("/together"), "", ""});
  requests[1].body = "request body";
  requests[1].contentType = "application/ocsp-request";
  for (const auto& answer : FetchRevocationData(requests)) EXPECT_EQ(answer, "ocsp answer");
  const auto logged = server_.Requests();
  ASSERT_EQ(logged.size(), 3u);
  int posts = 0;
  for (const auto& request : logged) posts += request.requestLine.rfind("POST /together", 0) == 0;
  EXPECT_EQ(posts, 1);
}

TEST_F(RevocationFetchTest, ASourceThatRefusedIsNotAskedAgain) {
  test::DeadPort dead;
  const std::string url = "http://127.0.0.1:" + std::to_string(dead.port()) + "/ocsp";
  EXPECT_FALSE(FetchRevocationData(url).has_value());
  // Now something would take the connection: only a fetch that is not made leaves it untouched.
  dead.Listen();
  EXPECT_FALSE(FetchRevocationData(url).has_value());
  EXPECT_FALSE(FetchRevocationData("http://127.0.0.1:" + std::to_string(dead.port()) + "/crl").has_value());
  EXPECT_FALSE(dead.HasPendingConnection());
  // Other sources are asked as before.
  server_.SetRoutes("\"/ok\": " + Route("200 OK", {}, "data"));
  EXPECT_EQ(FetchRevocationData(server_.Url("/ok")), "data");
}

}  // namespace
}  // namespace eplist::certs
