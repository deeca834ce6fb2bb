// The proxy environment (HTTP_PROXY, HTTPS_PROXY, ALL_PROXY, NO_PROXY, GATEWAY_INTERFACE),
// read once at the first use and kept for the life of the process.
#pragma once

#include <curl/curl.h>

#include <string_view>

namespace eplist::http {

// Sets CURLOPT_PROXY (and credentials) on `curl` for a request to `scheme`://`host`,
// or turns every proxy off for it, libcurl's own reading of the environment included.
// True when the chosen proxy has credentials to offer when it asks for them.
bool ApplyProxySettings(CURL* curl, std::string_view scheme, std::string_view host);

}  // namespace eplist::http
