// The proxy choice behind ApplyProxySettings, open to the client and to tests.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace eplist::http::detail {

struct ProxyEndpoint {
  std::string url;  // "http://host:port"
  std::optional<std::string> user;
  std::string password;
};

struct ProxyConfig {
  std::optional<ProxyEndpoint> http;
  std::optional<ProxyEndpoint> https;
  std::vector<std::string> bypass;  // lower case; a leading '.' names a domain
};

using EnvironmentReader = std::function<const char*(const char*)>;

// "[http://][user:password@]host[:port]"; nullopt when it is none of that.
std::optional<ProxyEndpoint> ParseProxy(std::string_view text);

ProxyConfig ReadProxyConfig(const EnvironmentReader& getEnv);

// The proxy for a request to `scheme`://`host` under `config`, or null for a direct one.
const ProxyEndpoint* ChooseProxy(const ProxyConfig& config, std::string_view scheme, std::string_view host);

// The configuration read from the process environment at the first call.
std::shared_ptr<const ProxyConfig> CurrentProxyConfig();

// Makes the next CurrentProxyConfig() read the environment again (tests only).
void ReloadProxySettingsForTesting();

}  // namespace eplist::http::detail
