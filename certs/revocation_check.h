// Chain building and verification with online revocation checking (OCSP, then CRL) of the
// end certificate and every intermediate certificate, never the root.
#pragma once

#include <openssl/x509.h>

#include <stdexcept>

namespace eplist::certs {

// The facility itself could not carry out a verification.
class ChainVerificationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ChainVerdict {
  NoChain,    // no chain could be built at all
  HasErrors,  // built, but some status (trust, time, signature, revocation, ...) is bad
  Valid,
};

// Builds a chain for `certificate` against the system's trusted roots (http::TrustedRoots,
// the store the TLS handshakes use too), verification time now, and verifies it with
// revocation checking. The certificates the server sent (http::ServerSentCertificates) are
// candidates for the chain; missing issuers are downloaded from caIssuers addresses. A valid
// OCSP answer the server stapled (http::StapledOcspAnswer) speaks for `certificate` itself,
// unless a "revoked" from any source overrules it. Other revocation data is fetched over plain
// HTTP under the proxy settings, side by side, and held until its next update: in the process,
// and on disk for later runs (DiskStore), checked again whenever a process reads it.
// Throws ChainVerificationError.
ChainVerdict BuildAndVerifyChain(X509* certificate);

}  // namespace eplist::certs
