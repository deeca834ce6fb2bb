// Plain-HTTP transfers for revocation data (OCSP answers, CRLs, issuer certificates).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace eplist::certs {

// Largest body accepted; bigger answers count as failed fetches.
inline constexpr std::size_t kMaxRevocationDataBytes = 10 * 1024 * 1024;

// GET `url` (http only). nullopt on any failure: revocation sources are best effort.
std::optional<std::string> FetchRevocationData(std::string_view url);

// POST `body` with `contentType` to `url` (http only). nullopt on any failure.
std::optional<std::string> PostRevocationRequest(std::string_view url, std::string_view body,
                                                 std::string_view contentType);

}  // namespace eplist::certs
