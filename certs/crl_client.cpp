#include "certs/crl_client.h"

#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "certs/revocation_fetch.h"
#include "certs/source_data.h"

namespace eplist::certs {
namespace {

constexpr auto kValidityLeeway = std::chrono::minutes(5);

// The moment the CRL stops serving, or nullopt when it is not current.
std::optional<RevocationCache::Clock::time_point> CurrentUntil(X509_CRL* crl) {
  auto thisUpdate = ToTimePoint(X509_CRL_get0_lastUpdate(crl));
  auto nextUpdate = ToTimePoint(X509_CRL_get0_nextUpdate(crl));
  auto now = RevocationCache::Clock::now();
  if (!thisUpdate || !nextUpdate || *thisUpdate > now + kValidityLeeway || *nextUpdate <= now)
    return std::nullopt;
  return nextUpdate;
}

bool SignedBy(X509_CRL* crl, X509* certificate, X509* issuer) {
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  return key && X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(certificate)) == 0 &&
         X509_CRL_verify(crl, key) == 1;
}

RevocationStatus Lookup(X509_CRL* crl, X509* certificate) {
  X509_REVOKED* entry = nullptr;
  // 1: listed; 2: listed as removeFromCRL, i.e. no longer revoked.
  return X509_CRL_get0_by_cert(crl, &entry, certificate) == 1 ? RevocationStatus::Revoked
                                                              : RevocationStatus::Good;
}

}  // namespace

RevocationStatus CheckByCrl(X509* certificate, X509* issuer) {
  for (const std::string& url : CrlDistributionUrls(certificate)) {
    if (auto held = HeldRevocationData().FindCrl(url)) {
      bool sameIssuer = X509_cmp(held->issuer.get(), issuer) == 0;
      if ((sameIssuer || SignedBy(held->crl.get(), certificate, issuer)) && CurrentUntil(held->crl.get())) {
        return Lookup(held->crl.get(), certificate);
      }
    }
    auto data = FetchRevocationData(url);
    if (!data) continue;
    X509CrlPtr crl = ParseCrl(*data);
    if (!crl || !SignedBy(crl.get(), certificate, issuer)) continue;
    // A delta CRL lists only changes since its base: alone it is no answer.
    if (X509_CRL_get_ext_by_NID(crl.get(), NID_delta_crl, -1) >= 0) continue;
    auto until = CurrentUntil(crl.get());
    if (!until) continue;
    HeldRevocationData().KeepCrl(url, crl.get(), issuer, *until);
    return Lookup(crl.get(), certificate);
  }
  return RevocationStatus::Unknown;
}

}  // namespace eplist::certs
