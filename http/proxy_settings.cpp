/*
 * Reads the proxy environment once into a shared ProxyConfig and applies it to each libcurl easy
 * handle. ReadProxyConfig picks, per scheme, the first variable that is set, upper case before
 * lower case, and parses it with ParseProxy, keeping an unusable value together with its problem.
 * ChooseProxy applies the NO_PROXY bypass list and throws for an unusable setting that applies.
 * CurrentProxyConfig caches the result under a mutex, ReloadProxySettingsForTesting drops it, and
 * ApplyProxySettings sets every proxy option explicitly, throwing rather than letting a request go
 * direct.
 */
#include "http/proxy_settings.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "http/curl_handles.h"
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

// ASCII-only lowering, independent of the locale.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// -1 marks a non-hex character for the callers' validity tests.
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
    // Decodes "%XX" only when both digits are hex, so "a%2" and "%zz" stay literal; e.g. "p%40ss"
    // gives "p@ss".
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Letters, digits, '-', '.' and '_'; any other character in an unbracketed host makes the proxy
// unusable.
bool IsHostChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Hex digits, ':' and '.', so any other character inside brackets, '%' included, is refused.
bool IsIpv6Char(char c) { return HexValue(c) >= 0 || c == ':' || c == '.'; }

// The first of the two spellings that is set to something, the upper-case one first.
std::optional<std::pair<const char*, std::string_view>> FirstSet(const EnvironmentReader& getEnv,
                                                                 const char* upper, const char* lower) {
  // A variable holding only blanks counts as unset and the lower-case spelling is tried next; the
  // value is returned trimmed.
  for (const char* name : {upper, lower}) {
    if (const char* value = getEnv(name)) {
      if (!TrimBlanks(value).empty()) return std::pair(name, TrimBlanks(value));
    }
  }
  return std::nullopt;
}

std::optional<ProxySetting> FromEnvironment(const EnvironmentReader& getEnv, const char* upper,
                                            const char* lower) {
  const auto set = FirstSet(getEnv, upper, lower);
  if (!set) return std::nullopt;
  // The setting keeps the variable's name so an error can name it without quoting the value.
  return ProxySetting{set->first, ParseProxy(set->second)};
}

ParsedProxy Unusable(std::string problem) { return ParsedProxy{std::nullopt, std::move(problem)}; }

// Applied to bypass entries and request hosts alike, so "[::1]" and "::1" compare equal, as do
// names that differ only in case.
std::string StripBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return Lower(host);
}

// Guarded by gConfigMutex; callers hold their own shared_ptr, so a reload never frees a
// configuration still in use.
std::mutex gConfigMutex;
std::shared_ptr<const ProxyConfig> gConfig;

}  // namespace

ParsedProxy ParseProxy(std::string_view text) {
  text = TrimBlanks(text);
  // Starts as scheme http with no user and an empty password; url is filled in at the end.
  ProxyEndpoint endpoint{"http", {}, std::nullopt, {}};
  // Without "://" the whole text is the authority under the http scheme, e.g. "proxy:3128".
  if (const size_t separator = text.find("://"); separator != std::string_view::npos) {
    endpoint.scheme = Lower(text.substr(0, separator));
    // An https proxy would need its own certificate checked as strictly as a server's.
    if (endpoint.scheme == "https") return Unusable("an https proxy is not supported");
    if (endpoint.scheme != "http" && endpoint.scheme != "socks4" && endpoint.scheme != "socks4a" &&
        endpoint.scheme != "socks5" && endpoint.scheme != "socks5h") {
      return Unusable("its scheme is none of http, socks4, socks4a, socks5 and socks5h");
    }
    text.remove_prefix(separator + 3);
  }
  // The authority ends at the first '/', '?' or '#'; only slashes may follow, so "h:8/" is
  // accepted and "h:8/x" or "h:8?" is not.
  const size_t authorityEnd = std::min(text.find_first_of("/?#"), text.size());
  if (text.find_first_not_of('/', authorityEnd) != std::string_view::npos)
    return Unusable("it has a path, a query or a fragment after the host");
  text = text.substr(0, authorityEnd);

  // The last '@' ends the user info and its first ':' splits user from password, so "u:p@ss@h"
  // gives user "u" and password "p@ss".
  if (const size_t at = text.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = text.substr(0, at);
    const size_t colon = userInfo.find(':');
    endpoint.user = PercentDecode(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) endpoint.password = PercentDecode(userInfo.substr(colon + 1));
    // An empty user means no credentials: ApplyProxySettings offers none without a user, even when
    // a password was given.
    if (endpoint.user->empty()) endpoint.user.reset();
    text.remove_prefix(at + 1);
  }

  constexpr std::string_view kBadHost = "its host is not a host name or an IP address";
  std::string_view host;
  std::string_view port;
  // A bracketed IPv6 literal keeps its brackets in host; "[]" (close at 1) and anything after ']'
  // other than ":port" are rejected.
  if (text.starts_with('[')) {
    const size_t close = text.find(']');
    if (close == std::string_view::npos || close == 1) return Unusable(std::string(kBadHost));
    host = text.substr(0, close + 1);
    for (const char c : host.substr(1, host.size() - 2)) {
      if (!IsIpv6Char(c)) return Unusable(std::string(kBadHost));
    }
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return Unusable(std::string(kBadHost));
      port = rest.substr(1);
    }
  } else {
    // Unbracketed, the first ':' starts the port, so a bare IPv6 address fails the host character
    // test.
    const size_t colon = text.find(':');
    host = text.substr(0, colon);
    if (colon != std::string_view::npos) port = text.substr(colon + 1);
    if (host.empty()) return Unusable("it names no host");
    for (const char c : host) {
      if (!IsHostChar(c)) return Unusable(std::string(kBadHost));
    }
  }

  // Default ports: 80 for http, 1080 for every SOCKS scheme.
  unsigned portNumber = endpoint.scheme == "http" ? 80 : 1080;
  if (!port.empty()) {
    constexpr std::string_view kBadPort = "its port is not a number from 1 to 65535";
    // More than five characters is rejected before the arithmetic, so portNumber cannot overflow;
    // "65536" passes here and fails the range test below.
    if (port.size() > 5) return Unusable(std::string(kBadPort));
    portNumber = 0;
    for (const char c : port) {
      if (c < '0' || c > '9') return Unusable(std::string(kBadPort));
      portNumber = portNumber * 10 + static_cast<unsigned>(c - '0');
    }
    if (portNumber == 0 || portNumber > 65535) return Unusable(std::string(kBadPort));
  }
  endpoint.url = endpoint.scheme + "://" + Lower(host) + ":" + std::to_string(portNumber);
  return ParsedProxy{std::move(endpoint), {}};
}

ProxyConfig ReadProxyConfig(const EnvironmentReader& getEnv) {
  ProxyConfig config;
  // Under CGI a request header "Proxy:" arrives as HTTP_PROXY; it must not steer us.
  if (getEnv("GATEWAY_INTERFACE") == nullptr)
    config.http = FromEnvironment(getEnv, "HTTP_PROXY", "http_proxy");
  config.https = FromEnvironment(getEnv, "HTTPS_PROXY", "https_proxy");
  // A variable that is set decides for its scheme even when its value cannot be used:
  // falling back to another proxy, or to none, would go where the user did not say.
  if (!config.http || !config.https) {
    // ALL_PROXY fills only a scheme that has no variable of its own.
    const std::optional<ProxySetting> all = FromEnvironment(getEnv, "ALL_PROXY", "all_proxy");
    if (!config.http) config.http = all;
    if (!config.https) config.https = all;
  }

  // Split on commas; blank entries and a lone "." are skipped, and each entry is lowered and
  // unbracketed, so " .Example.com, [::1] " gives ".example.com" and "::1".
  const auto noProxy = FirstSet(getEnv, "NO_PROXY", "no_proxy");
  std::string_view list = noProxy ? noProxy->second : std::string_view();
  while (!list.empty()) {
    const size_t comma = list.find(',');
    const std::string_view entry = TrimBlanks(list.substr(0, comma));
    if (!entry.empty() && entry != ".") config.bypass.push_back(StripBrackets(entry));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return config;
}

const ProxySetting* ChooseProxy(const ProxyConfig& config, std::string_view scheme, std::string_view host) {
  // Every scheme other than https uses the http setting.
  const std::optional<ProxySetting>& proxy = scheme == "https" ? config.https : config.http;
  if (!proxy) return nullptr;
  const std::string name = StripBrackets(host);
  for (const std::string& entry : config.bypass) {
    if (entry.starts_with('.')) {
      const std::string_view domain = std::string_view(entry).substr(1);
      // A leading-dot entry matches the domain itself and any name under it: ".example.com"
      // matches "example.com" and "a.example.com" but not "badexample.com".
      if (name == domain || (name.size() > entry.size() && name.ends_with(entry))) return nullptr;
    } else if (name == entry) {
      return nullptr;
    }
  }
  // The bypass list is tested first, so an unusable value fails only requests that would have used
  // it.
  if (!proxy->parsed.endpoint) {
    throw ProxySettingsError("The proxy setting " + proxy->variable +
                             " cannot be used: " + proxy->parsed.problem + ".");
  }
  return &*proxy;
}

// Built on the first call from std::getenv; later calls return the same object until
// ReloadProxySettingsForTesting clears it.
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

namespace {

// libcurl adds "Proxy-Connection: Keep-Alive" to what it sends an HTTP proxy (both the
// forwarded request and CONNECT); "Name:" removes it. Lives for the process: libcurl keeps the
// pointer for the transfer.
curl_slist* ProxyHeaders() {
  // Built once and freed at exit; a null list from a failed append is caught in
  // ApplyProxySettings.
  static const detail::HeaderList list(curl_slist_append(nullptr, "Proxy-Connection:"));
  return list.get();
}

}  // namespace

bool ApplyProxySettings(CURL* curl, std::string_view scheme, std::string_view host) {
  const std::shared_ptr<const detail::ProxyConfig> config = detail::CurrentProxyConfig();
  const detail::ProxySetting* setting = detail::ChooseProxy(*config, scheme, host);
  bool ok = true;
  // ok accumulates: once one curl_easy_setopt fails, the later ones are skipped by the && and the
  // call throws.
  const auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(curl, option, value) == CURLE_OK;
  };
  // Explicit values on every hop, so libcurl never consults the environment itself.
  set(CURLOPT_NOPROXY, "");
  // Direct request: an empty CURLOPT_PROXY turns proxy use off, and the tunnel flag is reset so no
  // earlier setting on the handle stays in force.
  if (setting == nullptr) {
    set(CURLOPT_PROXY, "");
    set(CURLOPT_HTTPPROXYTUNNEL, 0L);
    if (!ok) throw ProxySettingsError("The proxy settings could not be applied.");
    return false;
  }
  const detail::ProxyEndpoint& proxy = *setting->parsed.endpoint;
  const bool httpProxy = proxy.scheme == "http";
  // Maps the parsed scheme to libcurl's proxy type; http keeps CURLPROXY_HTTP.
  long type = CURLPROXY_HTTP;
  if (proxy.scheme == "socks4") type = CURLPROXY_SOCKS4;
  if (proxy.scheme == "socks4a") type = CURLPROXY_SOCKS4A;
  if (proxy.scheme == "socks5") type = CURLPROXY_SOCKS5;
  if (proxy.scheme == "socks5h") type = CURLPROXY_SOCKS5_HOSTNAME;
  set(CURLOPT_PROXY, proxy.url.c_str());
  set(CURLOPT_PROXYTYPE, type);
  set(CURLOPT_HTTPPROXYTUNNEL, httpProxy && scheme == "https" ? 1L : 0L);
  if (httpProxy) {
    curl_slist* headers = ProxyHeaders();
    // A null header list counts as a failure, so the call throws rather than send the default
    // header.
    ok = ok && headers != nullptr;
    set(CURLOPT_PROXYHEADER, headers);
  }
  if (proxy.user) {
    // With several methods allowed libcurl first asks an HTTP proxy without credentials and
    // answers its 407; a SOCKS5 proxy gets them when it asks for a login.
    if (httpProxy) set(CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
    set(CURLOPT_PROXYUSERNAME, proxy.user->c_str());
    set(CURLOPT_PROXYPASSWORD, proxy.password.c_str());
  }
  // Never a fetch without the proxy that the settings name.
  if (!ok) throw ProxySettingsError("The proxy setting " + setting->variable + " could not be applied.");
  // True only for an HTTP proxy with a user, the case where a 407 can be answered with
  // credentials.
  return httpProxy && proxy.user.has_value();
}

}  // namespace eplist::http
