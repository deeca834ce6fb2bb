// Reading the proxy environment and choosing a proxy per request.
#include <gtest/gtest.h>

#include <map>

#include "http/proxy_settings.h"
#include "http/proxy_settings_internal.h"

namespace eplist::http::detail {
namespace {

EnvironmentReader From(const std::map<std::string, std::string>& env) {
  return [env](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  };
}

TEST(ParseProxy, AcceptedForms) {
  struct Case {
    std::string in;
    std::string url;
    std::optional<std::string> user;
    std::string password;
  };
  const Case cases[] = {
      {"proxy.test", "http://proxy.test:80", std::nullopt, ""},
      {"proxy.test:3128", "http://proxy.test:3128", std::nullopt, ""},
      {"http://Proxy.Test:3128/", "http://proxy.test:3128", std::nullopt, ""},
      {"HTTP://user:pa%40ss@proxy.test:8080", "http://proxy.test:8080", "user", "pa@ss"},
      {"alice@proxy.test", "http://proxy.test:80", "alice", ""},
      {"[::1]:3128", "http://[::1]:3128", std::nullopt, ""},
      {"  10.0.0.1:8080  ", "http://10.0.0.1:8080", std::nullopt, ""},
      {"socks4://proxy.test", "socks4://proxy.test:1080", std::nullopt, ""},
      {"socks4a://id@proxy.test:1081", "socks4a://proxy.test:1081", "id", ""},
      {"SOCKS5://u:p@[::1]:9050", "socks5://[::1]:9050", "u", "p"},
      {"socks5h://proxy.test:1080//", "socks5h://proxy.test:1080", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const ParsedProxy parsed = ParseProxy(c.in);
    ASSERT_TRUE(parsed.endpoint.has_value()) << parsed.problem;
    EXPECT_EQ(parsed.endpoint->url, c.url);
    EXPECT_EQ(parsed.endpoint->user, c.user);
    EXPECT_EQ(parsed.endpoint->password, c.password);
  }
}

TEST(ParseProxy, RejectedFormsSayWhyWithoutTheValue) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "it names no host"},
      {"user:secret@", "it names no host"},
      {":8080", "it names no host"},
      {"https://secret.test", "an https proxy is not supported"},
      {"ftp://secret.test", "its scheme is none of http, socks4, socks4a, socks5 and socks5h"},
      {"socks6://secret.test", "its scheme is none of http, socks4, socks4a, socks5 and socks5h"},
      {"secret.test:0", "its port is not a number from 1 to 65535"},
      {"secret.test:65536", "its port is not a number from 1 to 65535"},
      {"secret.test:99999", "its port is not a number from 1 to 65535"},
      {"secret.test:80a", "its port is not a number from 1 to 65535"},
      {"secret test:80", "its host is not a host name or an IP address"},
      {"[::1", "its host is not a host name or an IP address"},
      {"[]:80", "its host is not a host name or an IP address"},
      {"[::1]x", "its host is not a host name or an IP address"},
      {"secret.test:3128/secret-path", "it has a path, a query or a fragment after the host"},
      {"secret.test/path?x", "it has a path, a query or a fragment after the host"},
      {"secret.test?x", "it has a path, a query or a fragment after the host"},
      {"secret.test#x", "it has a path, a query or a fragment after the host"},
  };
  for (const auto& [in, problem] : cases) {
    SCOPED_TRACE(in);
    const ParsedProxy parsed = ParseProxy(in);
    EXPECT_FALSE(parsed.endpoint.has_value());
    EXPECT_EQ(parsed.problem, problem);
  }
}

// "" for no proxy, the proxy's URL, or "!" and the variable whose value cannot be used.
std::string Describe(const std::optional<ProxySetting>& setting) {
  if (!setting) return "";
  return setting->parsed.endpoint ? setting->parsed.endpoint->url : "!" + setting->variable;
}

TEST(ReadProxyConfig, VariablesAndTheirPrecedence) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::string http;
    std::string https;
  };
  const Case cases[] = {
      {"Nothing", {}, "", ""},
      {"EachForItsScheme", {{"HTTP_PROXY", "h:1"}, {"HTTPS_PROXY", "s:2"}}, "http://h:1", "http://s:2"},
      {"UpperCaseWins", {{"HTTP_PROXY", "upper:1"}, {"http_proxy", "lower:1"}}, "http://upper:1", ""},
      {"LowerCaseFallback", {{"https_proxy", "lower:2"}}, "", "http://lower:2"},
      {"EmptyIsUnset", {{"HTTP_PROXY", " "}, {"http_proxy", "lower:1"}}, "http://lower:1", ""},
      {"AllFillsTheGaps", {{"ALL_PROXY", "all:3"}, {"HTTPS_PROXY", "s:2"}}, "http://all:3", "http://s:2"},
      {"LowerCaseAll", {{"all_proxy", "socks5h://all:3"}}, "socks5h://all:3", "socks5h://all:3"},
      {"CgiIgnoresHttpProxy",
       {{"GATEWAY_INTERFACE", "CGI/1.1"},
        {"HTTP_PROXY", "h:1"},
        {"http_proxy", "h:1"},
        {"HTTPS_PROXY", "s:2"}},
       "",
       "http://s:2"},
      {"CgiStillUsesAllProxy",
       {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"HTTP_PROXY", "h:1"}, {"ALL_PROXY", "all:3"}},
       "http://all:3",
       "http://all:3"},
      {"UnusableValueIsKeptByName", {{"HTTP_PROXY", "https://x:1"}}, "!HTTP_PROXY", ""},
      {"UnusableValueIsNotReplacedByAll",
       {{"https_proxy", "x:99999"}, {"ALL_PROXY", "all:3"}},
       "http://all:3",
       "!https_proxy"},
      {"UnusableAll", {{"HTTPS_PROXY", "s:2"}, {"all_proxy", "x y"}}, "!all_proxy", "http://s:2"},
      {"UnusableUpperCaseIsNotReplacedByLowerCase",
       {{"HTTP_PROXY", "x/y"}, {"http_proxy", "lower:1"}},
       "!HTTP_PROXY",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProxyConfig config = ReadProxyConfig(From(c.env));
    EXPECT_EQ(Describe(config.http), c.http);
    EXPECT_EQ(Describe(config.https), c.https);
  }
}

TEST(ChooseProxy, NoProxyEntries) {
  struct Case {
    const char* noProxy;
    const char* host;
    bool viaProxy;
  };
  const Case cases[] = {
      {"", "a.test", true},
      {"a.test", "a.test", false},
      {"a.test", "b.a.test", true},  // an exact entry names one host only
      {"A.Test", "a.test", false},
      {".a.test", "b.a.test", false},
      {".a.test", "a.test", false},
      {".a.test", "xa.test", true},
      {" x.test ,  .a.test ", "deep.b.a.test", false},
      {"x.test,y.test", "z.test", true},
      {"::1", "[::1]", false},
      {",,", "a.test", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.noProxy) + " / " + c.host);
    const ProxyConfig config = ReadProxyConfig(From({{"HTTP_PROXY", "p:1"}, {"NO_PROXY", c.noProxy}}));
    EXPECT_EQ(ChooseProxy(config, "http", c.host) != nullptr, c.viaProxy);
  }
}

TEST(ChooseProxy, SchemeSelectsTheProxy) {
  const ProxyConfig config = ReadProxyConfig(From({{"HTTP_PROXY", "h:1"}, {"HTTPS_PROXY", "socks5://s:2"}}));
  ASSERT_NE(ChooseProxy(config, "http", "a.test"), nullptr);
  ASSERT_NE(ChooseProxy(config, "https", "a.test"), nullptr);
  EXPECT_EQ(ChooseProxy(config, "http", "a.test")->parsed.endpoint->url, "http://h:1");
  EXPECT_EQ(ChooseProxy(config, "https", "a.test")->parsed.endpoint->url, "socks5://s:2");
}

TEST(ChooseProxy, AnUnusableValueFailsUnlessTheHostIsBypassed) {
  const ProxyConfig config =
      ReadProxyConfig(From({{"http_proxy", "https://secret.test:1"}, {"NO_PROXY", ".direct.test"}}));
  EXPECT_EQ(ChooseProxy(config, "http", "a.direct.test"), nullptr);
  EXPECT_EQ(ChooseProxy(config, "https", "a.test"), nullptr);
  try {
    ChooseProxy(config, "http", "a.test");
    FAIL() << "an unusable proxy was chosen";
  } catch (const ProxySettingsError& e) {
    EXPECT_STREQ(e.what(), "The proxy setting http_proxy cannot be used: an https proxy is not supported.");
  }
}

}  // namespace
}  // namespace eplist::http::detail
