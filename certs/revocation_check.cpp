#include "certs/revocation_check.h"
namespace eplist::certs { ChainVerdict BuildAndVerifyChain(X509*) { return ChainVerdict::HasErrors; } }  // stub
