// Test-only entry points: not part of the tool's interface.
#pragma once

namespace eplist::certs::testing {

// Forgets held revocation data and downloaded issuers.
void ResetHeldDataForTesting();

}  // namespace eplist::certs::testing
