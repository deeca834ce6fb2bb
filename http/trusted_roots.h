// The system's trusted root certificates, one store for the process.
#pragma once

#include <openssl/x509.h>

namespace eplist::http {

// Read once from OpenSSL's default verify paths (which honour SSL_CERT_FILE and SSL_CERT_DIR,
// unlike libcurl's compiled-in bundle) and kept for the life of the process. Every TLS
// handshake and the certificate check share it. nullptr when it cannot be set up.
X509_STORE* TrustedRoots();

}  // namespace eplist::http
