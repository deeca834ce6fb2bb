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
  std::string scheme;  // "http", "socks4", "socks4a", "socks5" or "socks5h"
  std::string url;     // scheme "://" host ":" port
  std::optional<std::string> user;
  std::string password;
};

struct ParsedProxy {
  std::optional<ProxyEndpoint> endpoint;
  std::string problem;  // when there is no endpoint: why, without quoting the value
};

// "[scheme://][user[:password]@]host[:port][/]", the scheme http (the default), socks4,
// socks4a, socks5 or socks5h.
ParsedProxy ParseProxy(std::string_view text);

// The proxy that one variable gives for a scheme.
struct ProxySetting {
  std::string variable;  // the variable it was read from
  ParsedProxy parsed;
};

struct ProxyConfig {
  std::optional<ProxySetting> http;
  std::optional<ProxySetting> https;
  std::vector<std::string> bypass;  // lower case; a leading '.' names a domain
};

using EnvironmentReader = std::function<const char*(const char*)>;

ProxyConfig ReadProxyConfig(const EnvironmentReader& getEnv);

// The proxy for a request to `scheme`://`host` under `config`, or null for a direct one.
// Throws ProxySettingsError when the variable that applies holds a value that cannot be used.
const ProxySetting* ChooseProxy(const ProxyConfig& config, std::string_view scheme, std::string_view host);

// The configuration read from the process environment at the first call.
std::shared_ptr<const ProxyConfig> CurrentProxyConfig();

// Makes the next CurrentProxyConfig() read the environment again (tests only).
void ReloadProxySettingsForTesting();

}  // namespace eplist::http::detail
