// Where a certificate says its issuer and its revocation data can be had, and reading what
// those places serve (DER or PEM).
#pragma once

#include <openssl/x509.h>

#include <string>
#include <vector>

#include "certs/openssl_handles.h"

namespace eplist::certs {

// The http:// caIssuers locations of `certificate`, at most 4.
std::vector<std::string> CaIssuersUrls(X509* certificate);

// The http:// CRL distribution points of `certificate` that name full locations at its own
// issuer (indirect CRLs are not followed), at most 4.
std::vector<std::string> CrlDistributionUrls(X509* certificate);

// A certificate or a CRL in DER or PEM; nullptr when it is neither.
X509Ptr ParseCertificate(const std::string& data);
X509CrlPtr ParseCrl(const std::string& data);

}  // namespace eplist::certs
