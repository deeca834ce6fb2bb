// Address handling: what reaches libcurl and the request line.
#include "http/address.h"

#include <gtest/gtest.h>

namespace eplist::http::detail {
namespace {

TEST(EncodeTarget, EscapesWhatMayNotStandInARequestTarget) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"/plain/path?a=b&c=d", "/plain/path?a=b&c=d"},
      {"/a b", "/a%20b"},
      {"/\xC3\xA9t\xC3\xA9", "/%C3%A9t%C3%A9"},
      {"/already%20escaped%2f", "/already%20escaped%2f"},
      {"/lone%zz%", "/lone%25zz%25"},
      {"/q?x=\"<>{}|\\^`[]", "/q?x=%22%3C%3E%7B%7D%7C%5C%5E%60%5B%5D"},
      {"/ctl\r\n\t", "/ctl%0D%0A%09"},
      {std::string("/nul\0x", 6), "/nul%00x"},
      {"/keep:@!$&'()*+,;=-._~", "/keep:@!$&'()*+,;=-._~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EncodeTarget(c.in), c.out);
  }
}

TEST(ParseAbsoluteAddress, NormalisesWhatIsSent) {
  struct Case {
    std::string in;
    std::string url;
    std::string scheme;
    std::string host;
  };
  const Case cases[] = {
      {"http://example.test/a?b", "http://example.test/a?b", "http", "example.test"},
      {"HTTPS://Example.TEST:443/x", "https://example.test/x", "https", "example.test"},
      {"http://example.test:80", "http://example.test/", "http", "example.test"},
      {"http://example.test:8080/", "http://example.test:8080/", "http", "example.test"},
      {"http://u:p@example.test/x#frag", "http://example.test/x", "http", "example.test"},
      {"http://b\xC3\xBC"
       "cher.test/p q",
       "http://xn--bcher-kva.test/p%20q", "http", "xn--bcher-kva.test"},
      {"http://[::1]:81/", "http://[::1]:81/", "http", "[::1]"},
      {"  http://example.test/trimmed  ", "http://example.test/trimmed", "http", "example.test"},
      {"http://example.test/a/../b", "http://example.test/b", "http", "example.test"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const auto address = ParseAbsoluteAddress(c.in);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(address->url, c.url);
    EXPECT_EQ(address->scheme, c.scheme);
    EXPECT_EQ(address->host, c.host);
  }
}

TEST(ParseAbsoluteAddress, RejectsAllButAbsoluteHttp) {
  for (const char* in : {"", " ", "example.test/x", "/x", "//example.test/x", "ftp://example.test/",
                         "http:example.test", "http:/example.test/", "http://", "http:///x", "http://a b/",
                         "http://example.test:99999/", "javascript:alert(1)"}) {
    SCOPED_TRACE(in);
    EXPECT_FALSE(ParseAbsoluteAddress(in).has_value());
  }
}

TEST(ResolveAddress, LocationAgainstTheCurrentAddress) {
  const auto base = ParseAbsoluteAddress("https://host.test:8443/dir/page?q=1");
  ASSERT_TRUE(base.has_value());
  struct Case {
    std::string location;
    std::optional<std::string> url;
  };
  const Case cases[] = {
      {"next", "https://host.test:8443/dir/next"},
      {"../up?x=a b", "https://host.test:8443/up?x=a%20b"},
      {"/root#frag", "https://host.test:8443/root"},
      {"?other", "https://host.test:8443/dir/page?other"},
      // A fragment alone keeps the path and the query.
      {"#frag", "https://host.test:8443/dir/page?q=1"},
      {" # ", "https://host.test:8443/dir/page?q=1"},
      {"//elsewhere.test/x", "https://elsewhere.test/x"},
      {"http://plain.test/", "http://plain.test/"},
      {"https://m\xC3\xBCnchen.test/", "https://xn--mnchen-3ya.test/"},
      {"ftp://host.test/", std::nullopt},
      {"mailto:a@b.test", std::nullopt},
      {"weird-scheme://x/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    const auto next = ResolveAddress(*base, c.location);
    ASSERT_EQ(next.has_value(), c.url.has_value());
    if (next) {
      EXPECT_EQ(next->url, *c.url);
    }
  }
}

}  // namespace
}  // namespace eplist::http::detail
