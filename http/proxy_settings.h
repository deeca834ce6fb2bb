// The proxy environment (HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY and their lower-case
// spellings, GATEWAY_INTERFACE), read once at the first use and kept for the life of the process.
#pragma once

#include <curl/curl.h>

#include <string_view>

#include "http/web_client.h"

namespace eplist::http {

// A fetch's failure because a proxy variable that applies to it holds a value the client
// cannot use. The message names the variable, never its value.
class ProxySettingsError : public HttpRequestError {
 public:
  using HttpRequestError::HttpRequestError;
};

// Sets CURLOPT_PROXY (and credentials) on `curl` for a request to `scheme`://`host`,
// or turns every proxy off for it, libcurl's own reading of the environment included.
// True when the chosen proxy is an HTTP one with credentials to offer when it asks (407).
// Throws ProxySettingsError rather than let a request go without the proxy the settings name.
bool ApplyProxySettings(CURL* curl, std::string_view scheme, std::string_view host);

}  // namespace eplist::http
