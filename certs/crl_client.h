// Revocation status of one certificate from the CRLs at its distribution points.
#pragma once

#include <openssl/x509.h>

#include "certs/revocation_cache.h"

namespace eplist::certs {

// Good or Revoked from a CRL signed by `issuer` and still current (held or fetched over
// HTTP); Unknown when no distribution point gives one.
RevocationStatus CheckByCrl(X509* certificate, X509* issuer);

}  // namespace eplist::certs
