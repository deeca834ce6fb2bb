// Fetches through a real forward proxy on loopback, steered by the proxy environment.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "http/proxy_settings.h"
#include "http/proxy_settings_internal.h"
#include "http/web_client.h"
#include "loopback.h"

namespace eplist::http {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using testing::FailureOf;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::Route;
using ::testing::StartsWith;
using testing::TestPki;

constexpr int kTimeout = 10000;

bool HasHeaderStartingWith(const testing::LoggedRequest& request, std::string_view prefix) {
  for (const std::string& h : request.headers) {
    if (h.starts_with(prefix)) return true;
  }
  return false;
}

class ProxyTest : public ::testing::Test {
 protected:
  static constexpr const char* kVariables[] = {"HTTP_PROXY",  "http_proxy", "HTTPS_PROXY",
                                               "https_proxy", "ALL_PROXY",  "all_proxy",
                                               "NO_PROXY",    "no_proxy",   "GATEWAY_INTERFACE"};

  void SetUp() override {
    for (const char* name : kVariables) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
      unsetenv(name);
    }
    plain_.SetRoutes("\"/p\": " + Route("200 OK", {}, "plain body"));
    tls_.SetRoutes("\"/s\": " + Route("200 OK", {}, "tls body"));
  }

  void TearDown() override {
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
    detail::ReloadProxySettingsForTesting();
  }

  void UseEnvironment(const std::map<std::string, std::string>& variables) {
    for (const char* name : kVariables) unsetenv(name);
    for (const auto& [name, value] : variables) setenv(name.c_str(), value.c_str(), 1);
    detail::ReloadProxySettingsForTesting();
  }

  std::string ProxyAt(const testing::TestProxy& proxy, std::string_view credentials = "") const {
    return "http://" + std::string(credentials) + "127.0.0.1:" + std::to_string(proxy.port());
  }

  std::map<std::string, std::string> saved_;
  testing::TempDir dir_;
  testing::TestServer plain_{dir_};
  testing::TestServer tls_{dir_, TestPki::Get().leaf};
  testing::TestProxy proxy_{dir_};
};

TEST_F(ProxyTest, HttpGoesThroughTheProxyWithTheWholeAddress) {
  UseEnvironment({{"HTTP_PROXY", ProxyAt(proxy_)}});
  EXPECT_EQ(Get(plain_.Url("/p?q=1", "a.eplist.localhost"), "User-Agent:ua", kTimeout), "plain body");
  const auto seen = proxy_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].requestLine, "GET " + plain_.Url("/p?q=1", "a.eplist.localhost") + " HTTP/1.1");
  // Nothing of the client's own for the proxy (no Proxy-Connection).
  EXPECT_THAT(seen[0].headers, ElementsAre("Host: a.eplist.localhost:" + std::to_string(plain_.port()),
                                           "User-Agent: ua", "Connection: Keep-Alive"));
  EXPECT_EQ(plain_.Requests().size(), 1u);
}

TEST_F(ProxyTest, HttpsTunnelsThroughConnect) {
  UseEnvironment({{"HTTPS_PROXY", ProxyAt(proxy_)}, {"HTTP_PROXY", "127.0.0.1:1"}});
  EXPECT_EQ(Get(tls_.Url("/s", "a.eplist.localhost"), "User-Agent:ua", kTimeout), "tls body");
  const auto seen = proxy_.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].requestLine, "CONNECT a.eplist.localhost:" + std::to_string(tls_.port()) + " HTTP/1.1");
  // The caller's header is for the server; nothing of the client's own for the proxy.
  EXPECT_THAT(seen[0].headers, ElementsAre("Host: a.eplist.localhost:" + std::to_string(tls_.port())));
  const auto atServer = tls_.Requests();
  ASSERT_EQ(atServer.size(), 1u);
  EXPECT_THAT(atServer[0].headers, ElementsAre("Host: a.eplist.localhost:" + std::to_string(tls_.port()),
                                               "User-Agent: ua", "Connection: Keep-Alive"));
}

TEST_F(ProxyTest, NoProxyAndGatewayInterfaceBypassTheProxy) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> extra;
    const char* host;
    bool viaProxy;
  };
  const Case cases[] = {
      {"Domain", {{"NO_PROXY", ".eplist.localhost"}}, "a.eplist.localhost", false},
      {"ExactHost", {{"NO_PROXY", "other.test, A.Eplist.Localhost"}}, "a.eplist.localhost", false},
      {"ExactHostIsNotADomain", {{"NO_PROXY", "eplist.localhost"}}, "a.eplist.localhost", true},
      {"IpAddress", {{"no_proxy", "127.0.0.1"}}, "127.0.0.1", false},
      {"CgiIgnoresHttpProxy", {{"GATEWAY_INTERFACE", "CGI/1.1"}}, "a.eplist.localhost", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> variables = c.extra;
    variables["HTTP_PROXY"] = ProxyAt(proxy_);
    UseEnvironment(variables);
    const size_t before = proxy_.Requests().size();
    EXPECT_EQ(Get(plain_.Url("/p", c.host), "", kTimeout), "plain body");
    EXPECT_EQ(proxy_.Requests().size() - before, c.viaProxy ? 1u : 0u);
  }
}

TEST_F(ProxyTest, CredentialsAreOfferedOnlyWhenTheProxyAsks) {
  const testing::TestProxy guarded(dir_, "alice:s3cret");
  UseEnvironment({{"HTTP_PROXY", ProxyAt(guarded, "alice:s3cret@")},
                  {"HTTPS_PROXY", ProxyAt(guarded, "alice:s3cret@")}});
  EXPECT_EQ(Get(plain_.Url("/p", "a.eplist.localhost"), "", kTimeout), "plain body");
  EXPECT_EQ(Get(tls_.Url("/s", "a.eplist.localhost"), "", kTimeout), "tls body");

  const auto seen = guarded.Requests();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_THAT(seen[0].requestLine, StartsWith("GET http://"));
  EXPECT_FALSE(HasHeaderStartingWith(seen[0], "Proxy-Authorization:"));
  EXPECT_THAT(seen[1].headers, Contains("Proxy-Authorization: Basic YWxpY2U6czNjcmV0"));
  EXPECT_THAT(seen[2].requestLine, StartsWith("CONNECT "));
  EXPECT_FALSE(HasHeaderStartingWith(seen[2], "Proxy-Authorization:"));
  EXPECT_THAT(seen[3].headers, Contains("Proxy-Authorization: Basic YWxpY2U6czNjcmV0"));
  for (const auto& request : plain_.Requests()) {
    EXPECT_FALSE(HasHeaderStartingWith(request, "Proxy-Authorization:"));
  }
}

TEST_F(ProxyTest, ProxyFailuresNeverShowCredentials) {
  const testing::TestProxy guarded(dir_, "alice:s3cret");
  struct Case {
    const char* name;
    std::string proxy;
    std::string url;
    std::string message;
  };
  const std::string down = "http://alice:s3cret@127.0.0.1:" + std::to_string(testing::UnusedPort());
  const Case cases[] = {
      {"WrongPasswordHttp", ProxyAt(guarded, "alice:wrong@"), plain_.Url("/p"),
       "The remote server returned an error: (407) Proxy Authentication Required."},
      {"WrongPasswordTunnel", ProxyAt(guarded, "alice:wrong@"), tls_.Url("/s"),
       "The remote server returned an error: (407) Proxy Authentication Required."},
      {"ProxyDown", down, plain_.Url("/p"), "The request failed: Couldn't connect to server."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseEnvironment({{"HTTP_PROXY", c.proxy}, {"HTTPS_PROXY", c.proxy}});
    const std::string message = FailureOf([&] { Get(c.url, "", kTimeout); });
    EXPECT_EQ(message, c.message);
    EXPECT_THAT(message, Not(HasSubstr("alice")));
  }
  EXPECT_TRUE(plain_.Requests().empty());
}

TEST_F(ProxyTest, SocksProxiesCarryEveryFetch) {
  struct Case {
    const char* scheme;
    std::string target;  // what the proxy is asked to connect to, for a.eplist.localhost
  };
  const Case cases[] = {
      {"socks4", "SOCKS4 127.0.0.1"},
      {"socks4a", "SOCKS4A a.eplist.localhost"},
      {"socks5", "SOCKS5 127.0.0.1"},
      {"SOCKS5H", "SOCKS5 a.eplist.localhost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scheme);
    UseEnvironment({{"ALL_PROXY", std::string(c.scheme) + "://127.0.0.1:" + std::to_string(proxy_.port())}});
    const size_t before = proxy_.Requests().size();
    EXPECT_EQ(Get(plain_.Url("/p", "a.eplist.localhost"), "", kTimeout), "plain body");
    EXPECT_EQ(Get(tls_.Url("/s", "a.eplist.localhost"), "", kTimeout), "tls body");
    const auto seen = proxy_.Requests();
    ASSERT_EQ(seen.size(), before + 2);
    EXPECT_EQ(seen[before].requestLine, c.target + ":" + std::to_string(plain_.port()));
    EXPECT_EQ(seen[before + 1].requestLine, c.target + ":" + std::to_string(tls_.port()));
  }
  // Through SOCKS the server sees an ordinary request.
  EXPECT_EQ(plain_.Requests().back().requestLine, "GET /p HTTP/1.1");
}

TEST_F(ProxyTest, SocksCredentialsAreOffered) {
  const testing::TestProxy guarded(dir_, "alice:s3cret");
  UseEnvironment({{"https_proxy", "socks5h://alice:s3cret@127.0.0.1:" + std::to_string(guarded.port())}});
  EXPECT_EQ(Get(tls_.Url("/s", "a.eplist.localhost"), "", kTimeout), "tls body");
  const auto seen = guarded.Requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_THAT(seen[0].headers, ElementsAre("User: alice"));
}

TEST_F(ProxyTest, AnUnusableValueFailsTheFetchByNameAndNeverGoesDirect) {
  struct Case {
    const char* variable;
    std::string value;
    bool tls;
    std::string reason;
  };
  const std::string port = std::to_string(proxy_.port());
  const Case cases[] = {
      {"HTTPS_PROXY", "https://secret.localhost:" + port, true, "an https proxy is not supported"},
      {"ALL_PROXY", "ftp://secret.localhost:" + port, false,
       "its scheme is none of http, socks4, socks4a, socks5 and socks5h"},
      {"HTTP_PROXY", "http://secret.localhost:" + port + "/secret-path", false,
       "it has a path, a query or a fragment after the host"},
      {"http_proxy", "secret.localhost:99999", false, "its port is not a number from 1 to 65535"},
      {"https_proxy", "secret.localhost :" + port, true, "its host is not a host name or an IP address"},
      {"all_proxy", "socks5h://secret:secret@", true, "it names no host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    UseEnvironment({{c.variable, c.value}});
    const std::string url = c.tls ? tls_.Url("/s") : plain_.Url("/p");
    const std::string message = FailureOf([&] { Get(url, "", kTimeout); });
    EXPECT_EQ(message, std::string("The proxy setting ") + c.variable + " cannot be used: " + c.reason + ".");
    EXPECT_THAT(message, Not(HasSubstr("secret")));
    EXPECT_THAT(message, Not(HasSubstr(port)));
    EXPECT_THROW(Get(url, "", kTimeout), ProxySettingsError);
  }
  EXPECT_TRUE(plain_.Requests().empty()) << "no fetch went direct";
  EXPECT_TRUE(tls_.Requests().empty()) << "no fetch went direct";
  EXPECT_TRUE(proxy_.Requests().empty());
}

TEST_F(ProxyTest, AnUnusableValueIsNotConsultedWhereItDoesNotApply) {
  UseEnvironment({{"HTTP_PROXY", "https://secret.localhost"},
                  {"HTTPS_PROXY", "127.0.0.1:99999"},
                  {"NO_PROXY", ".eplist.localhost"}});
  EXPECT_EQ(Get(plain_.Url("/p", "a.eplist.localhost"), "", kTimeout), "plain body");
  EXPECT_EQ(Get(tls_.Url("/s", "a.eplist.localhost"), "", kTimeout), "tls body");
  EXPECT_EQ(FailureOf([&] { Get(plain_.Url("/p"), "", kTimeout); }),
            "The proxy setting HTTP_PROXY cannot be used: an https proxy is not supported.");
}

}  // namespace
}  // namespace eplist::http
