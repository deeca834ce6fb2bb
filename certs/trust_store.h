// The system's trusted roots, read once per process from OpenSSL's default verify paths.
#pragma once

#include <openssl/x509.h>

#include <memory>

namespace eplist::certs {

// Throws ChainVerificationError when the store cannot be set up.
std::shared_ptr<X509_STORE> TrustStore();

}  // namespace eplist::certs
