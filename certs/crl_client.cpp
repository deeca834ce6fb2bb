#include "certs/crl_client.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "certs/revocation_fetch.h"

namespace eplist::certs {
namespace {

constexpr int kMaxDistributionPoints = 4;
constexpr auto kValidityLeeway = std::chrono::minutes(5);

std::vector<std::string> HttpDistributionPoints(X509* certificate) {
  std::vector<std::string> urls;
  DistPointsPtr points(static_cast<CRL_DIST_POINTS*>(
      X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr)));
  for (int i = 0; points && i < sk_DIST_POINT_num(points.get()); ++i) {
    const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
    // Only full names at the certificate's own issuer: indirect CRLs are not followed.
    if (!point->distpoint || point->distpoint->type != 0 || point->CRLissuer) continue;
    GENERAL_NAMES* names = point->distpoint->name.fullname;
    for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
      const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, j);
      if (name->type != GEN_URI) continue;
      const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
      std::string url(reinterpret_cast<const char*>(uri->data), static_cast<std::size_t>(uri->length));
      if (url.starts_with("http://") && url.find('\0') == std::string::npos) urls.push_back(std::move(url));
    }
  }
  if (urls.size() > kMaxDistributionPoints) urls.resize(kMaxDistributionPoints);
  return urls;
}

X509CrlPtr ParseCrl(const std::string& data) {
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  X509CrlPtr crl(d2i_X509_CRL(nullptr, &in, static_cast<long>(data.size())));
  if (crl) return crl;
  BioPtr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  if (!bio) return nullptr;
  return X509CrlPtr(PEM_read_bio_X509_CRL(bio.get(), nullptr, nullptr, nullptr));
}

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
  for (const std::string& url : HttpDistributionPoints(certificate)) {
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
