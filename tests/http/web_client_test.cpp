// The client against a real scripted HTTP server on loopback.
#include "http/web_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "loopback.h"

namespace eplist::http {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::FailureOf;
using ::testing::HasSubstr;
using testing::JsonQuote;
using ::testing::Not;
using testing::Route;

constexpr int kTimeout = 10000;

class WebClientTest : public ::testing::Test {
 protected:
  std::string Host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  testing::TempDir dir_;
  testing::TestServer server_{dir_};
};

struct HeaderCase {
  const char* name;
  std::string urlHost;  // host part of the address; "{port}" is added
  std::string headerLine;
  std::string pathAndQuery;
  std::string expectedRequestLine;
  std::vector<std::string> expectedHeaders;  // "{host}" stands for the Host value
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.name; }

class RequestHeadersTest : public WebClientTest, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(RequestHeadersTest, SendsExactlyHostConnectionAndTheCallersHeader) {
  const HeaderCase& c = GetParam();
  server_.SetRoutes("\"/h\": " + Route("200 OK", {}, "fine"));
  const std::string url = "http://" + c.urlHost + ":" + std::to_string(server_.port()) + c.pathAndQuery;
  EXPECT_EQ(Get(url, c.headerLine, kTimeout), "fine");

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].requestLine, c.expectedRequestLine);
  std::vector<std::string> expected;
  for (std::string h : c.expectedHeaders) {
    if (const size_t at = h.find("{port}"); at != std::string::npos)
      h.replace(at, 6, std::to_string(server_.port()));
    expected.push_back(h);
  }
  EXPECT_THAT(requests[0].headers, ElementsAreArray(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestHeadersTest,
    ::testing::Values(HeaderCase{"NoCallerHeader",
                                 "127.0.0.1",
                                 "",
                                 "/h",
                                 "GET /h HTTP/1.1",
                                 {"Host: 127.0.0.1:{port}", "Connection: Keep-Alive"}},
                      HeaderCase{"UserAgent",
                                 "127.0.0.1",
                                 "User-Agent:Mozilla/5.0 (X11; Linux x86_64)",
                                 "/h?a=1",
                                 "GET /h?a=1 HTTP/1.1",
                                 {"Host: 127.0.0.1:{port}", "User-Agent: Mozilla/5.0 (X11; Linux x86_64)",
                                  "Connection: Keep-Alive"}},
                      HeaderCase{
                          "NameHost",
                          "a.eplist.localhost",
                          "X-Test: v:w",
                          "/h",
                          "GET /h HTTP/1.1",
                          {"Host: a.eplist.localhost:{port}", "X-Test: v:w", "Connection: Keep-Alive"}},
                      HeaderCase{"InternationalHostInAsciiForm",
                                 "b\xC3\xBC"
                                 "cher.eplist.localhost",
                                 "",
                                 "/h",
                                 "GET /h HTTP/1.1",
                                 {"Host: xn--bcher-kva.eplist.localhost:{port}", "Connection: Keep-Alive"}},
                      HeaderCase{"UserInfoNeverSent",
                                 "user:secret@127.0.0.1",
                                 "",
                                 "/h",
                                 "GET /h HTTP/1.1",
                                 {"Host: 127.0.0.1:{port}", "Connection: Keep-Alive"}},
                      HeaderCase{"TargetEncodedFragmentDropped",
                                 "127.0.0.1",
                                 "",
                                 "/h?q=a b&e=\xC3\xA9%41&x=[1]#frag ment",
                                 "GET /h?q=a%20b&e=%C3%A9%41&x=%5B1%5D HTTP/1.1",
                                 {"Host: 127.0.0.1:{port}", "Connection: Keep-Alive"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebClientTest, RelativeRedirectIsFollowedWithTheSameHeaders) {
  server_.SetRoutes("\"/dir/start\": " + Route("302 Found", {{"Location", "next?x=1"}}, "moved") +
                    ", \"/dir/next\": " + Route("200 OK", {}, "arrived"));
  EXPECT_EQ(Get(server_.Url("/dir/start"), "User-Agent:ua", kTimeout), "arrived");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].requestLine, "GET /dir/next?x=1 HTTP/1.1");
  EXPECT_THAT(requests[1].headers,
              ElementsAre("Host: " + Host(), "User-Agent: ua", "Connection: Keep-Alive"));
}

TEST_F(WebClientTest, ARedirectToAFragmentAsksForTheSameAddressAgain) {
  server_.SetRoutes("\"/dir/page\": " + Route("302 Found", {{"Location", "#frag"}}));
  EXPECT_EQ(FailureOf([&] { Get(server_.Url("/dir/page?q=1"), "", kTimeout); }),
            "The remote server returned an error: (302) Found.");
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 51u) << "followed until the redirect limit";
  for (const auto& request : requests) EXPECT_EQ(request.requestLine, "GET /dir/page?q=1 HTTP/1.1");
}

TEST_F(WebClientTest, EveryRedirectStatusIsFollowed) {
  for (const char* status : {"300 Multiple Choices", "301 Moved Permanently", "302 Found", "303 See Other",
                             "307 Temporary Redirect", "308 Permanent Redirect"}) {
    SCOPED_TRACE(status);
    server_.SetRoutes("\"/from\": " + Route(status, {{"Location", server_.Url("/to")}}) +
                      ", \"/to\": " + Route("200 OK", {}, "target"));
    EXPECT_EQ(Get(server_.Url("/from"), "", kTimeout), "target");
  }
}

// Routes /r/0 .. /r/(n-1) each redirect to the next one; /r/n answers 200.
std::string RedirectChain(int n, const char* status) {
  std::string routes;
  for (int i = 0; i < n; ++i) {
    routes += JsonQuote("/r/" + std::to_string(i)) + ": " +
              Route(status, {{"Location", "/r/" + std::to_string(i + 1)}}) + ", ";
  }
  return routes + JsonQuote("/r/" + std::to_string(n)) + ": " + Route("200 OK", {}, "end of chain");
}

TEST_F(WebClientTest, FiftyRedirectsAreFollowedAndTheFiftyFirstIsFinal) {
  server_.SetRoutes(RedirectChain(50, "302 Found"));
  EXPECT_EQ(Get(server_.Url("/r/0"), "", kTimeout), "end of chain");
  EXPECT_EQ(server_.Requests().size(), 51u);

  server_.SetRoutes(RedirectChain(51, "307 Temporary Redirect"));
  EXPECT_EQ(FailureOf([&] { Get(server_.Url("/r/0"), "", kTimeout); }),
            "The remote server returned an error: (307) Temporary Redirect.");
  const auto requests = server_.Requests();
  EXPECT_EQ(requests.back().requestLine, "GET /r/50 HTTP/1.1");  // /r/51 never asked for
}

TEST_F(WebClientTest, RedirectsNotFollowedAreFinal) {
  struct Case {
    const char* status;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* message;
  };
  const std::string elsewhere = server_.Url("/elsewhere");
  const Case cases[] = {
      {"301 Moved Permanently", {}, "The remote server returned an error: (301) Moved Permanently."},
      {"304 Not Modified",
       {{"Location", elsewhere}},
       "The remote server returned an error: (304) Not Modified."},
      {"305 Use Proxy", {{"Location", elsewhere}}, "The remote server returned an error: (305) Use Proxy."},
      {"306 Switch Proxy",
       {{"Location", elsewhere}},
       "The remote server returned an error: (306) Switch Proxy."},
      {"302 Found",
       {{"Location", "ftp://127.0.0.1/file"}},
       "The remote server returned an error: (302) Found."},
      {"302 Found",
       {{"Location", "file:///etc/passwd"}},
       "The remote server returned an error: (302) Found."},
      {"302 Found",
       {{"Location", "unknown-scheme://x/"}},
       "The remote server returned an error: (302) Found."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.status) + (c.headers.empty() ? "" : " -> " + c.headers[0].second));
    server_.SetRoutes("\"/start\": " + Route(c.status, c.headers, "redirect body") +
                      ", \"/elsewhere\": " + Route("200 OK", {}, "followed"));
    const size_t before = server_.Requests().size();
    EXPECT_EQ(FailureOf([&] { Get(server_.Url("/start"), "", kTimeout); }), c.message);
    EXPECT_EQ(server_.Requests().size(), before + 1);
  }
}

TEST_F(WebClientTest, StatusFailuresNameStatusAndReason) {
  struct Case {
    const char* statusLine;
    const char* message;
  };
  const Case cases[] = {
      {"404 Not Found", "The remote server returned an error: (404) Not Found."},
      {"404", "The remote server returned an error: (404) Not Found."},
      {"503", "The remote server returned an error: (503) Service Unavailable."},
      {"500 Kaputt und weg", "The remote server returned an error: (500) Kaputt und weg."},
      {"401 Unauthorized", "The remote server returned an error: (401) Unauthorized."},
      // The status line is Latin-1: "\xC3\xA9" in the script is the one byte E9 on the wire.
      {"404 Introuvable \xC3\xA9", "The remote server returned an error: (404) Introuvable \xC3\xA9."},
      {"502 a\x1B]0;owned\x07 b\xC2\x9B"
       "31m\x7F",
       "The remote server returned an error: (502) a\xEF\xBF\xBD]0;owned\xEF\xBF\xBD b\xEF\xBF\xBD"
       "31m\xEF\xBF\xBD."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statusLine);
    server_.SetRoutes("\"/s\": " +
                      Route(c.statusLine, {{"WWW-Authenticate", "Basic realm=\"x\""}}, "error page"));
    const std::string message = FailureOf([&] { Get(server_.Url("/s"), "", kTimeout); });
    EXPECT_EQ(message, c.message);
    EXPECT_THAT(message, Not(HasSubstr(std::to_string(server_.port()))));
  }
}

TEST_F(WebClientTest, ALongReasonIsCut) {
  server_.SetRoutes("\"/s\": " + Route("500 " + std::string(50000, 'r')));
  EXPECT_EQ(FailureOf([&] { Get(server_.Url("/s"), "", kTimeout); }),
            "The remote server returned an error: (500) " + std::string(200, 'r') + "\xE2\x80\xA6.");
}

TEST_F(WebClientTest, ErrorBodyIsNotWaitedFor) {
  server_.SetRoutes("\"/s\": " + Route("500 Internal Server Error", {}, std::string(4000, 'x'),
                                       "\"pieces\": 4, \"body_delay\": 5"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FailureOf([&] { Get(server_.Url("/s"), "", kTimeout); }),
            "The remote server returned an error: (500) Internal Server Error.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

TEST_F(WebClientTest, TimeLimitCoversHeadersButNotTheBody) {
  // Margins are wide so that a loaded machine does not turn a delay into a different outcome.
  server_.SetRoutes(
      "\"/late\": " + Route("200 OK", {}, "late", "\"header_delay\": 4") +
      ", \"/slow-body\": " + Route("200 OK", {}, "0123456789", "\"pieces\": 5, \"body_delay\": 0.6") +
      ", \"/hop1\": " + Route("302 Found", {{"Location", "/hop2"}}, "", "\"header_delay\": 0.8") +
      ", \"/hop2\": " + Route("200 OK", {}, "hop2", "\"header_delay\": 0.8"));

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(FailureOf([&] { Get(server_.Url("/late"), "", 500); }), "The operation has timed out.");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));

  start = std::chrono::steady_clock::now();
  EXPECT_EQ(Get(server_.Url("/slow-body"), "", 1500), "0123456789");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2400));

  // Each hop alone fits in the limit, both together do not.
  EXPECT_EQ(FailureOf([&] { Get(server_.Url("/hop1"), "", 1200); }), "The operation has timed out.");
  EXPECT_EQ(Get(server_.Url("/hop1"), "", 8000), "hop2");
}

TEST_F(WebClientTest, BodyFramings) {
  static constexpr char kGzip[] =
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xcb\x48\xcd\xc9\xc9\x07\x00\x86\xa6\x10\x36\x05\x00\x00\x00";
  const std::string gzip(kGzip, sizeof kGzip - 1);  // "hello", packed
  const std::string gzipBase64 = "H4sIAAAAAAAAA8tIzcnJBwCGphA2BQAAAA==";
  struct Case {
    const char* name;
    std::string route;
    std::string body;
  };
  const Case cases[] = {
      {"ContentLength", Route("200 OK", {}, "exact"), "exact"},
      {"Chunked", Route("200 OK", {}, "in several chunks", "\"length\": \"chunked\", \"pieces\": 3"),
       "in several chunks"},
      {"ToClose", Route("200 OK", {}, "until close", "\"length\": \"none\""), "until close"},
      {"NoContent", Route("204 No Content", {}, "", "\"length\": \"none\""), ""},
      {"GzipStaysPacked",
       "{\"status\": \"200 OK\", \"headers\": [[\"Content-Encoding\", \"gzip\"]], \"body_b64\": " +
           JsonQuote(gzipBase64) + "}",
       gzip},
      {"AtTheHeaderLimit", Route("200 OK", {}, "padded", "\"pad_headers\": 60000"), "padded"},
      {"ChunkedWithTrailers",
       Route("200 OK", {}, "with trailers", "\"length\": \"chunked\", \"pieces\": 2, \"trailers\": 3000"),
       "with trailers"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetRoutes("\"/b\": " + c.route);
    EXPECT_EQ(Get(server_.Url("/b"), "", kTimeout), c.body);
  }
}

TEST_F(WebClientTest, MalformedAndOversizedResponsesFail) {
  struct Case {
    const char* name;
    std::string route;
    std::string message;  // whole message, or a part when `part` is set
    bool part;
  };
  const Case cases[] = {
      {"DeclaredLengthOverLimit", Route("200 OK", {}, "x", "\"length\": \"2147483648\""),
       "The message length limit was exceeded", false},
      {"HugeDeclaredLength", Route("200 OK", {}, "x", "\"length\": \"99999999999999999999999\""),
       "The message length limit was exceeded", false},
      {"HeadersOverLimit", Route("200 OK", {}, "padded", "\"pad_headers\": 70000"), "64 KiB", true},
      // Trailers are header lines too: an endless stream of them must not be kept without limit.
      {"EndlessTrailers", Route("200 OK", {}, "body", "\"length\": \"chunked\", \"trailers\": 268435456"),
       "The response headers exceed the limit of 64 KiB.", false},
      {"HeadAndTrailersOverLimit",
       Route("200 OK", {}, "body", "\"length\": \"chunked\", \"pad_headers\": 60000, \"trailers\": 6000"),
       "The response headers exceed the limit of 64 KiB.", false},
      // Lines too long for libcurl to hold are over the head's limit too.
      {"HugeHeaderLine",
       "{\"raw\": \"HTTP/1.1 200 OK\\r\\nX-Big: " + std::string(1 << 20, 'b') + "\\r\\n\\r\\nbody\"}",
       "The response headers exceed the limit of 64 KiB.", false},
      {"HugeLocation",
       "{\"raw\": \"HTTP/1.1 302 Found\\r\\nLocation: /m/next?" + std::string(1 << 20, 'l') +
           "\\r\\nContent-Length: 0\\r\\n\\r\\n\"}",
       "The response headers exceed the limit of 64 KiB.", false},
      {"HugeStatusLine",
       "{\"raw\": \"HTTP/1.1 200 " + std::string(1 << 20, 's') + "\\r\\nContent-Length: 0\\r\\n\\r\\n\"}",
       "The response headers exceed the limit of 64 KiB.", false},
      {"BodyShorterThanDeclared", "{\"raw\": \"HTTP/1.1 200 OK\\r\\nContent-Length: 10\\r\\n\\r\\nabc\"}",
       "The request failed: Transferred a partial file.", false},
      {"NotHttp", "{\"raw\": \"SSH-2.0-OpenSSH\\r\\n\\r\\n\"}", "The request failed: ", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.SetRoutes("\"/m\": " + c.route + ", \"/m/next\": " + Route("200 OK", {}, "followed"));
    const std::string message = FailureOf([&] { Get(server_.Url("/m"), "", kTimeout); });
    if (c.part) {
      EXPECT_THAT(message, HasSubstr(c.message));
    } else {
      EXPECT_EQ(message, c.message);
    }
    EXPECT_THAT(message, Not(HasSubstr("127.0.0.1")));
  }
}

TEST(WebClientArguments, OnlyAbsoluteHttpAddressesAreFetched) {
  const char* rejected[] = {"",
                            "   ",
                            "ftp://127.0.0.1/file",
                            "file:///etc/passwd",
                            "secret-host.example/path",
                            "/relative/path",
                            "//127.0.0.1/x",
                            "http:/127.0.0.1/x",
                            "http://",
                            "http://secret host/x",
                            "mailto:someone@secret.example"};
  for (const char* url : rejected) {
    SCOPED_TRACE(url);
    const std::string message = FailureOf([&] { Get(url, "", kTimeout); });
    EXPECT_EQ(message, "Only absolute http:// and https:// addresses can be fetched.");
  }
}

TEST_F(WebClientTest, AnAddressBeyondTheLimitIsTooLong) {
  const std::string origin = server_.Url("");
  const std::string longest = origin + "/" + std::string(64 * 1024 - origin.size() - 1, 'a');
  ASSERT_EQ(longest.size(), 64u * 1024u);
  EXPECT_EQ(FailureOf([&] { Get(longest, "", kTimeout); }),
            "The remote server returned an error: (404) Not Found.");
  const std::string cases[] = {
      longest + "b",
      origin + "/" + std::string(1 << 20, 'a'),
      origin + "/?q=" + std::string(7 << 20, 'a'),
      std::string(9 << 20, 'x'),               // beyond what the address parser takes at all
      origin + "/" + std::string(30000, '^'),  // longer than the limit once percent-encoded
  };
  for (const std::string& url : cases) {
    SCOPED_TRACE(url.size());
    EXPECT_EQ(FailureOf([&] { Get(url, "", kTimeout); }), "The address is longer than the limit of 64 KiB.");
  }
  EXPECT_EQ(server_.Requests().size(), 1u) << "only the address at the limit was asked for";
}

TEST_F(WebClientTest, ARedirectBeyondTheLimitIsTooLong) {
  // Each part fits the head; the two make a path beyond the address limit.
  const std::string directory = "/" + std::string(40000, 'd') + "/";
  server_.SetRoutes(JsonQuote(directory + "start") + ": " +
                    Route("302 Found", {{"Location", std::string(30000, 'n')}}));
  EXPECT_EQ(FailureOf([&] { Get(server_.Url(directory + "start"), "", kTimeout); }),
            "The redirect address is longer than the limit of 64 KiB.");
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST(WebClientArguments, BadHeaderLineOrTimeIsAProgrammingError) {
  EXPECT_THROW(Get("http://127.0.0.1:1/", "NoColonHere", kTimeout), std::invalid_argument);
  EXPECT_THROW(Get("http://127.0.0.1:1/", "Bad Name: v", kTimeout), std::invalid_argument);
  EXPECT_THROW(Get("http://127.0.0.1:1/", "X-Injected: a\r\nHost: evil", kTimeout), std::invalid_argument);
  EXPECT_THROW(Get("http://127.0.0.1:1/", "", 0), std::invalid_argument);
  EXPECT_THROW(Get("http://127.0.0.1:1/", "", -5), std::invalid_argument);
}

TEST(WebClientArguments, ConnectionFailureNamesTheCauseNotTheHost) {
  const std::string url = "http://127.0.0.1:" + std::to_string(testing::UnusedPort()) + "/secret-path";
  const std::string message = FailureOf([&] { Get(url, "", kTimeout); });
  EXPECT_EQ(message, "The request failed: Couldn't connect to server.");
}

TEST(WebClientDeadline, OnlySetDuringAFetch) { EXPECT_FALSE(CurrentFetchDeadline().has_value()); }

}  // namespace
}  // namespace eplist::http
