// Plain-HTTP transfers for revocation data (OCSP answers, CRLs, issuer certificates), run
// side by side. Every failure is a failed source, never an exception.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace eplist::certs {

// Largest body accepted; bigger answers count as failed fetches.
inline constexpr std::size_t kMaxRevocationDataBytes = 10 * 1024 * 1024;
// Largest response head, trailers included (libcurl keeps every trailer in memory).
inline constexpr std::size_t kMaxRevocationHeadBytes = 64 * 1024;

struct RevocationRequest {
  std::string url;   // http only: https would re-enter the certificate check
  std::string body;  // POSTed with `contentType` when not empty; else a GET
  std::string contentType;
};

// Runs every request at once, each within its own time limit (15 s, cut to the deadline of
// the fetch being served). Redirects (3 at most) are followed hop by hop, each hop under the
// proxy its own host calls for. The body of each 2xx answer in order, nullopt for a failure.
// A source (the hop's host and port) that refused the connection, or that ran out the 15 s
// itself rather than the fetch being served, is not asked again in this process.
std::vector<std::optional<std::string>> FetchRevocationData(const std::vector<RevocationRequest>& requests);

// One GET of `url`; nullopt on any failure.
std::optional<std::string> FetchRevocationData(std::string_view url);

// Forgets which sources were unreachable.
void ForgetUnreachableSources();

}  // namespace eplist::certs
