// Reading the proxy environment and choosing a proxy per request.
#include <gtest/gtest.h>

#include <map>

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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    const auto proxy = ParseProxy(c.in);
    ASSERT_TRUE(proxy.has_value());
    EXPECT_EQ(proxy->url, c.url);
    EXPECT_EQ(proxy->user, c.user);
    EXPECT_EQ(proxy->password, c.password);
  }
}

TEST(ParseProxy, RejectedForms) {
  for (const char* in :
       {"", "socks5://proxy.test:1080", "https://proxy.test", "proxy.test:0", "proxy.test:65536",
        "proxy.test:80a", "proxy test", "[::1", ":8080", "proxy.test/path?x"}) {
    SCOPED_TRACE(in);
    EXPECT_FALSE(ParseProxy(in).has_value());
  }
}

TEST(ReadProxyConfig, VariablesAndTheirPrecedence) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    std::optional<std::string> http;
    std::optional<std::string> https;
  };
  const Case cases[] = {
      {"Nothing", {}, std::nullopt, std::nullopt},
      {"EachForItsScheme", {{"HTTP_PROXY", "h:1"}, {"HTTPS_PROXY", "s:2"}}, "http://h:1", "http://s:2"},
      {"UpperCaseWins",
       {{"HTTP_PROXY", "upper:1"}, {"http_proxy", "lower:1"}},
       "http://upper:1",
       std::nullopt},
      {"LowerCaseFallback", {{"https_proxy", "lower:2"}}, std::nullopt, "http://lower:2"},
      {"EmptyIsUnset", {{"HTTP_PROXY", ""}, {"http_proxy", "lower:1"}}, "http://lower:1", std::nullopt},
      {"AllFillsTheGaps", {{"ALL_PROXY", "all:3"}, {"HTTPS_PROXY", "s:2"}}, "http://all:3", "http://s:2"},
      {"CgiIgnoresHttpProxy",
       {{"GATEWAY_INTERFACE", "CGI/1.1"},
        {"HTTP_PROXY", "h:1"},
        {"http_proxy", "h:1"},
        {"HTTPS_PROXY", "s:2"}},
       std::nullopt,
       "http://s:2"},
      {"CgiStillUsesAllProxy",
       {{"GATEWAY_INTERFACE", "CGI/1.1"}, {"HTTP_PROXY", "h:1"}, {"ALL_PROXY", "all:3"}},
       "http://all:3",
       "http://all:3"},
      {"UnusableValueIsNoProxy", {{"HTTP_PROXY", "socks5://x:1"}}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProxyConfig config = ReadProxyConfig(From(c.env));
    EXPECT_EQ(config.http ? std::optional(config.http->url) : std::nullopt, c.http);
    EXPECT_EQ(config.https ? std::optional(config.https->url) : std::nullopt, c.https);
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
  const ProxyConfig config = ReadProxyConfig(From({{"HTTP_PROXY", "h:1"}, {"HTTPS_PROXY", "s:2"}}));
  ASSERT_NE(ChooseProxy(config, "http", "a.test"), nullptr);
  ASSERT_NE(ChooseProxy(config, "https", "a.test"), nullptr);
  EXPECT_EQ(ChooseProxy(config, "http", "a.test")->url, "http://h:1");
  EXPECT_EQ(ChooseProxy(config, "https", "a.test")->url, "http://s:2");
}

}  // namespace
}  // namespace eplist::http::detail
