// Revocation status of one certificate from the CRLs at its distribution points.
#pragma once

#include <openssl/x509.h>

#include <optional>
#include <string>

#include "certs/disk_store.h"
#include "certs/revocation_cache.h"

namespace eplist::certs {

// Good or Revoked from a CRL held from before (in the process, or on disk and checked again)
// for one of the certificate's distribution points; nullopt when none is usable.
std::optional<RevocationStatus> CrlStatusFromHeld(X509* certificate, X509* issuer, DiskStore& disk);

// Good or Revoked from the CRL `body` fetched from `url`: signed by `issuer`, complete (no
// delta) and current. It is kept for later checks. nullopt when it is unusable.
std::optional<RevocationStatus> CrlStatusFromFetched(const std::string& url, const std::string& body,
                                                     X509* certificate, X509* issuer, DiskStore& disk);

}  // namespace eplist::certs
