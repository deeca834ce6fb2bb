// One synchronous HTTP(S) GET under the system's proxy settings, with the tool's own
// redirect loop, a time limit up to the final response's headers, and a process-wide
// server-certificate validation hook consulted in every TLS handshake.
#pragma once

#include <openssl/x509.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace eplist::http {

// Every failure of a fetch. The cause, if any, is nested (std::throw_with_nested).
// Messages never hold the fetched address: service addresses carry deployment settings.
class HttpRequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The cause nested in a fetch's failure when the server's certificate was refused and the
// hook (if any) did not throw a cause of its own.
class AuthenticationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The TLS layer's verdict on the server's certificate: a set of these flags.
enum SslPolicyErrors : unsigned {
  None = 0,
  RemoteCertificateNotAvailable = 1,
  RemoteCertificateNameMismatch = 2,
  RemoteCertificateChainErrors = 4,
};

// The fetch on whose behalf a handshake is made.
struct RequestInfo {
  std::string host;  // host of the hop being connected
};

// The hook: true accepts the certificate. `certificate` is null when the server presented
// none; `chain` is the chain the TLS layer built (possibly null). Both are valid only
// during the call. An exception from the hook aborts the handshake and becomes the cause
// of the fetch's failure.
using CertificateValidationHook = bool (*)(const RequestInfo& sender, X509* certificate,
                                           STACK_OF(X509) * chain, SslPolicyErrors sslPolicyErrors);

// Installs the process-wide hook; call before the first fetch.
void SetServerCertificateValidationCallback(CertificateValidationHook hook);

// GET `url` (absolute http or https only); `headerLine` is "" or "Name:value".
// Returns the raw body of the final 2xx response. Throws HttpRequestError, or
// std::invalid_argument for arguments no caller passes.
std::string Get(std::string_view url, std::string_view headerLine, int timeoutMs);

// The deadline of the fetch in progress on this thread, for work done inside a handshake
// (revocation fetches) that must not outlast it.
std::optional<std::chrono::steady_clock::time_point> CurrentFetchDeadline();

}  // namespace eplist::http
