// Test-only entry points: not part of the tool's interface.
#pragma once

namespace eplist::certs::testing {

// Forgets revocation data and downloaded issuers held in the process (not those on disk),
// and which sources were unreachable.
void ResetHeldDataForTesting();

}  // namespace eplist::certs::testing
