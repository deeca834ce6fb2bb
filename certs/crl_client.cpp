/*
 * Gives a certificate's revocation status from CRLs, either ones held from earlier or one just
 * fetched. CrlStatusFromHeld first tries the process-wide held data for each distribution-point
 * URL, then the disk store. A CRL from disk must pass the signature, delta and currency checks
 * before it is kept in process memory. CrlStatusFromFetched parses a downloaded body and applies
 * the same checks, then keeps the CRL both in process and on disk until its nextUpdate.
 */
#include "certs/crl_client.h"

#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "certs/source_data.h"

namespace eplist::certs {
namespace {

// The leeway applies only to thisUpdate: a CRL stamped up to 5 minutes ahead still counts, while
// nextUpdate gets none.
constexpr auto kValidityLeeway = std::chrono::minutes(5);

// The moment the CRL stops serving, or nullopt when it is not current.
std::optional<RevocationCache::Clock::time_point> CurrentUntil(X509_CRL* crl) {
  auto thisUpdate = ToTimePoint(X509_CRL_get0_lastUpdate(crl));
  auto nextUpdate = ToTimePoint(X509_CRL_get0_nextUpdate(crl));
  auto now = RevocationCache::Clock::now();
  // A CRL with no nextUpdate never counts. A thisUpdate of now+3 min passes, while now+6 min
  // fails.
  if (!thisUpdate || !nextUpdate || *thisUpdate > now + kValidityLeeway || *nextUpdate <= now)
    return std::nullopt;
  return nextUpdate;
}

bool SignedBy(X509_CRL* crl, X509* certificate, X509* issuer) {
  EVP_PKEY* key = X509_get0_pubkey(issuer);
  // The CRL's issuer name must equal the certificate's issuer name, and the CRL must verify under
  // the issuer's key. If the issuer has no usable key, the check fails.
  return key && X509_NAME_cmp(X509_CRL_get_issuer(crl), X509_get_issuer_name(certificate)) == 0 &&
         X509_CRL_verify(crl, key) == 1;
}

RevocationStatus Lookup(X509_CRL* crl, X509* certificate) {
  X509_REVOKED* entry = nullptr;
  // 1: listed; 2: listed as removeFromCRL, i.e. no longer revoked.
  return X509_CRL_get0_by_cert(crl, &entry, certificate) == 1 ? RevocationStatus::Revoked
                                                              : RevocationStatus::Good;
}

// The until of a CRL that speaks for `certificate`, or nullopt.
std::optional<RevocationCache::Clock::time_point> Usable(X509_CRL* crl, X509* certificate, X509* issuer) {
  // A delta CRL lists only changes since its base: alone it is no answer.
  if (!SignedBy(crl, certificate, issuer) || X509_CRL_get_ext_by_NID(crl, NID_delta_crl, -1) >= 0) {
    return std::nullopt;
  }
  return CurrentUntil(crl);
}

}  // namespace

std::optional<RevocationStatus> CrlStatusFromHeld(X509* certificate, X509* issuer, DiskStore& disk) {
  const std::vector<std::string> urls = CrlDistributionUrls(certificate);
  for (const std::string& url : urls) {
    if (auto held = HeldRevocationData().FindCrl(url)) {
      // A held CRL kept for this same issuer skips the new signature check, since it passed Usable
      // when it was kept. Its currency is still checked again, because time may have passed its
      // nextUpdate.
      bool sameIssuer = X509_cmp(held->issuer.get(), issuer) == 0;
      if ((sameIssuer || SignedBy(held->crl.get(), certificate, issuer)) && CurrentUntil(held->crl.get())) {
        return Lookup(held->crl.get(), certificate);
      }
    }
  }
  // Disk data comes only after no in-process hit, and since it is read back from a file it goes
  // through the full Usable checks.
  for (const std::string& url : urls) {
    auto der = disk.Load(HeldKind::Crl, url);
    X509CrlPtr crl = der ? ParseCrl(*der) : nullptr;
    if (!crl) continue;
    auto until = Usable(crl.get(), certificate, issuer);
    if (!until) continue;
    // Kept in the process, so the next check is answered by the first loop.
    HeldRevocationData().KeepCrl(url, crl.get(), issuer, *until);
    return Lookup(crl.get(), certificate);
  }
  return std::nullopt;
}

std::optional<RevocationStatus> CrlStatusFromFetched(const std::string& url, const std::string& body,
                                                     X509* certificate, X509* issuer, DiskStore& disk) {
  X509CrlPtr crl = ParseCrl(body);
  if (!crl) return std::nullopt;
  auto until = Usable(crl.get(), certificate, issuer);
  if (!until) return std::nullopt;
  HeldRevocationData().KeepCrl(url, crl.get(), issuer, *until);
  unsigned char* der = nullptr;
  int size = i2d_X509_CRL(crl.get(), &der);
  if (size > 0) {
    // Stored with the CRL's nextUpdate as the expiry, so the disk copy stops loading once it is
    // stale.
    disk.Save(HeldKind::Crl, url,
              std::string_view(reinterpret_cast<char*>(der), static_cast<std::size_t>(size)), *until);
  }
  OPENSSL_free(der);
  return Lookup(crl.get(), certificate);
}

}  // namespace eplist::certs
