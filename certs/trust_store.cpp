/*
 * Holds a single process-wide X509 store loaded from OpenSSL's default paths, built on first use
 * under a mutex and handed out by shared_ptr.
 */
#include "certs/trust_store.h"

#include <mutex>

#include "certs/openssl_handles.h"
#include "certs/revocation_cache.h"
#include "certs/revocation_check.h"
#include "certs/testing_hooks.h"

namespace eplist::certs {
namespace {

std::mutex storeMutex;
std::shared_ptr<X509_STORE> store;

}  // namespace

std::shared_ptr<X509_STORE> TrustStore() {
  std::lock_guard lock(storeMutex);
  if (!store) {
    X509StorePtr made(X509_STORE_new());
    // On failure `store` stays null, so a later call tries again. Holders of an earlier pointer
    // keep that store alive after a test reload resets it.
    if (!made || X509_STORE_set_default_paths(made.get()) != 1) {
      throw ChainVerificationError("the store of trusted root certificates could not be set up");
    }
    store = std::shared_ptr<X509_STORE>(made.release(), X509_STORE_free);
  }
  return store;
}

namespace testing {

void ResetHeldDataForTesting() { HeldRevocationData().Clear(); }

void ReloadTrustedRootsForTesting() {
  std::lock_guard lock(storeMutex);
  store.reset();
}

}  // namespace testing
}  // namespace eplist::certs
