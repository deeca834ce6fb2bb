#include "http/proxy_settings.h"

#include <cstdlib>
#include <mutex>

#include "http/proxy_settings_internal.h"

namespace eplist::http {
namespace detail {
namespace {

std::string_view TrimBlanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string PercentDecode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool IsIpv6Char(char c) { return HexValue(c) >= 0 || c == ':' || c == '.'; }

// The first of the names that is set to something, the upper-case spelling first.
std::string_view FirstSet(const EnvironmentReader& getEnv, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (const char* value = getEnv(name)) {
      if (!TrimBlanks(value).empty()) return TrimBlanks(value);
    }
  }
  return {};
}

std::optional<ProxyEndpoint> FromEnvironment(const EnvironmentReader& getEnv, const char* upper,
                                             const char* lower) {
  const std::string_view value = FirstSet(getEnv, upper, lower);
  if (value.empty()) return std::nullopt;
  return ParseProxy(value);
}

std::string StripBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return Lower(host);
}

std::mutex gConfigMutex;
std::shared_ptr<const ProxyConfig> gConfig;

}  // namespace

std::optional<ProxyEndpoint> ParseProxy(std::string_view text) {
  text = TrimBlanks(text);
  if (text.size() >= 7 && Lower(text.substr(0, 7)) == "http://") {
    text.remove_prefix(7);
  } else if (text.find("://") != std::string_view::npos) {
    return std::nullopt;  // only plain http proxies are spoken to
  }
  while (text.ends_with('/')) text.remove_suffix(1);

  ProxyEndpoint endpoint;
  if (const size_t at = text.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = text.substr(0, at);
    const size_t colon = userInfo.find(':');
    endpoint.user = PercentDecode(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) endpoint.password = PercentDecode(userInfo.substr(colon + 1));
    if (endpoint.user->empty()) endpoint.user.reset();
    text.remove_prefix(at + 1);
  }

  std::string_view host;
  std::string_view port;
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = text.substr(0, close + 1);
    if (host.size() == 2) return std::nullopt;
    for (const char c : host.substr(1, host.size() - 2)) {
      if (!IsIpv6Char(c)) return std::nullopt;
    }
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return std::nullopt;
      port = rest.substr(1);
    }
  } else {
    const size_t colon = text.find(':');
    host = text.substr(0, colon);
    if (colon != std::string_view::npos) port = text.substr(colon + 1);
    if (host.empty()) return std::nullopt;
    for (const char c : host) {
      if (!IsHostChar(c)) return std::nullopt;
    }
  }

  unsigned portNumber = 80;
  if (!port.empty()) {
    if (port.size() > 5) return std::nullopt;
    portNumber = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return std::nullopt;
      portNumber = portNumber * 10 + static_cast<unsigned>(c - '0');
    }
    if (portNumber == 0 || portNumber > 65535) return std::nullopt;
  }
  endpoint.url = "http://" + Lower(host) + ":" + std::to_string(portNumber);
  return endpoint;
}

ProxyConfig ReadProxyConfig(const EnvironmentReader& getEnv) {
  ProxyConfig config;
  // Under CGI a request header "Proxy:" arrives as HTTP_PROXY; it must not steer us.
  if (getEnv("GATEWAY_INTERFACE") == nullptr)
    config.http = FromEnvironment(getEnv, "HTTP_PROXY", "http_proxy");
  config.https = FromEnvironment(getEnv, "HTTPS_PROXY", "https_proxy");
  if (!config.http || !config.https) {
    const std::optional<ProxyEndpoint> all = FromEnvironment(getEnv, "ALL_PROXY", "all_proxy");
    if (!config.http) config.http = all;
    if (!config.https) config.https = all;
  }

  std::string_view list = FirstSet(getEnv, "NO_PROXY", "no_proxy");
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view entry = TrimBlanks(list.substr(0, comma));
    if (!entry.empty() && entry != ".") config.bypass.push_back(StripBrackets(entry));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return config;
}

const ProxyEndpoint* ChooseProxy(const ProxyConfig& config, std::string_view scheme, std::string_view host) {
  const std::optional<ProxyEndpoint>& proxy = scheme == "https" ? config.https : config.http;
  if (!proxy) return nullptr;
  const std::string name = StripBrackets(host);
  for (const std::string& entry : config.bypass) {
    if (entry.starts_with('.')) {
      const std::string_view domain = std::string_view(entry).substr(1);
      if (name == domain || (name.size() > entry.size() && name.ends_with(entry))) return nullptr;
    } else if (name == entry) {
      return nullptr;
    }
  }
  return &*proxy;
}

std::shared_ptr<const ProxyConfig> CurrentProxyConfig() {
  const std::lock_guard lock(gConfigMutex);
  if (!gConfig) {
    gConfig = std::make_shared<const ProxyConfig>(
        ReadProxyConfig([](const char* name) -> const char* { return std::getenv(name); }));
  }
  return gConfig;
}

void ReloadProxySettingsForTesting() {
  const std::lock_guard lock(gConfigMutex);
  gConfig.reset();
}

}  // namespace detail

bool ApplyProxySettings(CURL* curl, std::string_view scheme, std::string_view host) {
  const std::shared_ptr<const detail::ProxyConfig> config = detail::CurrentProxyConfig();
  const detail::ProxyEndpoint* proxy = detail::ChooseProxy(*config, scheme, host);
  // Explicit values on every hop, so libcurl never consults the environment itself.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  if (proxy == nullptr) {
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, 0L);
    return false;
  }
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy->url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXYTYPE, static_cast<long>(CURLPROXY_HTTP));
  curl_easy_setopt(curl, CURLOPT_HTTPPROXYTUNNEL, scheme == "https" ? 1L : 0L);
  if (proxy->user) {
    // With several methods allowed libcurl first asks without credentials and answers a 407.
    curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy->user->c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy->password.c_str());
  }
  return proxy->user.has_value();
}

}  // namespace eplist::http
