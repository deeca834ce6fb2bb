// Revocation status of one certificate from the OCSP responders named in its AIA.
#pragma once

#include <openssl/x509.h>

#include "certs/revocation_cache.h"

namespace eplist::certs {

// Good or Revoked from a verified, current answer (held or fetched); Unknown when no
// responder gave a usable one. `chain` (the built chain) and `store` verify the signer.
RevocationStatus CheckByOcsp(X509* certificate, X509* issuer, STACK_OF(X509) * chain, X509_STORE* store);

}  // namespace eplist::certs
