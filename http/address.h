// Addresses as the client sends them: absolute http(s) only, no user info, no fragment,
// the request target percent-encoded and the host in its ASCII form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "http/curl_handles.h"

namespace eplist::http::detail {

struct Address {
  std::string url;     // what libcurl is given
  std::string scheme;  // "http" or "https"
  std::string host;    // lower-case ASCII form; an IPv6 literal keeps its brackets
  UrlHandle parts;     // base for resolving a Location against
};

// Percent-encodes every byte that may not stand in a request target; escapes already
// present stay as they are, a lone '%' becomes "%25".
std::string EncodeTarget(std::string_view target);

// An absolute http:// or https:// address, or nullopt.
std::optional<Address> ParseAbsoluteAddress(std::string_view text);

// `reference` (a Location value) resolved against `base`; nullopt when it cannot be parsed
// or does not lead to http or https.
std::optional<Address> ResolveAddress(const Address& base, std::string_view reference);

}  // namespace eplist::http::detail
