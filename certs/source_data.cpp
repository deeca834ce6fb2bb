#include "certs/source_data.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <optional>

namespace eplist::certs {
namespace {

// A hostile certificate may name many locations; a few suffice.
constexpr std::size_t kMaxLocations = 4;

// The text of a URI name when it is an http:// address without embedded NULs.
std::optional<std::string> HttpUri(const GENERAL_NAME* name) {
  if (name->type != GEN_URI) return std::nullopt;
  const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
  std::string url(reinterpret_cast<const char*>(uri->data), static_cast<std::size_t>(uri->length));
  // A URI holding an embedded NUL would read one way by its length and another as a C string, so
  // it is dropped.
  if (!url.starts_with("http://") || url.find('\0') != std::string::npos) return std::nullopt;
  return url;
}

template <typename Ptr, typename FromDer, typename FromPem>
Ptr ReadDerOrPem(const std::string& data, FromDer fromDer, FromPem fromPem) {
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  // A DER read that fails does not consume the input, so the same bytes are then tried as PEM
  // through a memory BIO.
  Ptr object(fromDer(nullptr, &in, static_cast<long>(data.size())));
  if (object) return object;
  BioPtr bio(BIO_new_mem_buf(data.data(), static_cast<int>(data.size())));
  if (!bio) return nullptr;
  return Ptr(fromPem(bio.get(), nullptr, nullptr, nullptr));
}

}  // namespace

std::vector<std::string> CaIssuersUrls(X509* certificate) {
  std::vector<std::string> urls;
  AuthorityInfoPtr access(
      static_cast<AUTHORITY_INFO_ACCESS*>(X509_get_ext_d2i(certificate, NID_info_access, nullptr, nullptr)));
  // The cap is checked before each entry, and only http caIssuers entries count toward it, so
  // other entries never crowd out usable ones.
  for (int i = 0; access && i < sk_ACCESS_DESCRIPTION_num(access.get()) && urls.size() < kMaxLocations; ++i) {
    const ACCESS_DESCRIPTION* description = sk_ACCESS_DESCRIPTION_value(access.get(), i);
    if (OBJ_obj2nid(description->method) != NID_ad_ca_issuers) continue;
    if (auto url = HttpUri(description->location)) urls.push_back(std::move(*url));
  }
  return urls;
}

std::vector<std::string> CrlDistributionUrls(X509* certificate) {
  std::vector<std::string> urls;
  DistPointsPtr points(static_cast<CRL_DIST_POINTS*>(
      X509_get_ext_d2i(certificate, NID_crl_distribution_points, nullptr, nullptr)));
  for (int i = 0; points && i < sk_DIST_POINT_num(points.get()); ++i) {
    const DIST_POINT* point = sk_DIST_POINT_value(points.get(), i);
    // Type 0 is a full name; relative names and points with a CRLissuer (indirect CRLs) are
    // skipped.
    if (!point->distpoint || point->distpoint->type != 0 || point->CRLissuer) continue;
    GENERAL_NAMES* names = point->distpoint->name.fullname;
    for (int j = 0; j < sk_GENERAL_NAME_num(names); ++j) {
      if (auto url = HttpUri(sk_GENERAL_NAME_value(names, j))) urls.push_back(std::move(*url));
    }
  }
  // Names are gathered first and cut afterwards: six http locations become the first four in
  // extension order.
  if (urls.size() > kMaxLocations) urls.resize(kMaxLocations);
  return urls;
}

X509Ptr ParseCertificate(const std::string& data) {
  return ReadDerOrPem<X509Ptr>(data, d2i_X509, PEM_read_bio_X509);
}

X509CrlPtr ParseCrl(const std::string& data) {
  return ReadDerOrPem<X509CrlPtr>(data, d2i_X509_CRL, PEM_read_bio_X509_CRL);
}

}  // namespace eplist::certs
