// Test-only entry points: not part of the tool's interface.
#pragma once

namespace eplist::certs::testing {

// Forgets held revocation data and downloaded issuers.
void ResetHeldDataForTesting();

// Makes the next verification read the trusted roots again (SSL_CERT_FILE / SSL_CERT_DIR as
// they are then), for a process that meets more than one test PKI.
void ReloadTrustedRootsForTesting();

}  // namespace eplist::certs::testing
