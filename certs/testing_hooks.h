// Test-only entry points: not part of the tool's interface.
#pragma once

#include <chrono>

namespace eplist::certs::testing {

// Forgets revocation data and downloaded issuers held in the process (not those on disk),
// and which sources were unreachable.
void ResetHeldDataForTesting();

// Sets the time limit of each revocation fetch (15 s); zero restores it.
void SetRevocationFetchTimeLimitForTesting(std::chrono::milliseconds limit);

}  // namespace eplist::certs::testing
