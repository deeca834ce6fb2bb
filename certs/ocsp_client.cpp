#include "certs/ocsp_client.h"

#include <openssl/ocsp.h>

#include <string>

#include "certs/revocation_fetch.h"

namespace eplist::certs {
namespace {

constexpr long kValidityLeewaySeconds = 300;
// A hostile certificate may name many responders; a few suffice.
constexpr int kMaxResponders = 4;
// How long an answer without a next update serves again.
constexpr auto kDefaultHold = std::chrono::minutes(5);

template <typename T, typename Encode>
std::string ToDer(T* object, Encode encode) {
  int size = encode(object, nullptr);
  if (size <= 0) return {};
  std::string der(static_cast<std::size_t>(size), '\0');
  auto* out = reinterpret_cast<unsigned char*>(der.data());
  if (encode(object, &out) != size) return {};
  return der;
}

// One responder's answer about `id`, or Unknown when it gives none that can be used.
RevocationStatus AskResponder(const std::string& url, OCSP_CERTID* id, const std::string& key,
                              STACK_OF(X509) * chain, X509_STORE* store) {
  OcspRequestPtr request(OCSP_REQUEST_new());
  if (!request) return RevocationStatus::Unknown;
  OcspCertIdPtr requestId(OCSP_CERTID_dup(id));
  if (!requestId || !OCSP_request_add0_id(request.get(), requestId.get())) return RevocationStatus::Unknown;
  requestId.release();  // owned by the request now
  if (OCSP_request_add1_nonce(request.get(), nullptr, -1) != 1) return RevocationStatus::Unknown;
  std::string der = ToDer(request.get(), i2d_OCSP_REQUEST);
  if (der.empty()) return RevocationStatus::Unknown;

  auto body = PostRevocationRequest(url, der, "application/ocsp-request");
  if (!body) return RevocationStatus::Unknown;
  const auto* in = reinterpret_cast<const unsigned char*>(body->data());
  OcspResponsePtr response(d2i_OCSP_RESPONSE(nullptr, &in, static_cast<long>(body->size())));
  if (!response || OCSP_response_status(response.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
    return RevocationStatus::Unknown;
  }
  OcspBasicResponsePtr basic(OCSP_response_get1_basic(response.get()));
  if (!basic) return RevocationStatus::Unknown;
  // 0 is a mismatch; an answer without a nonce is acceptable (responders may pre-sign).
  if (OCSP_check_nonce(request.get(), basic.get()) == 0) return RevocationStatus::Unknown;
  if (OCSP_basic_verify(basic.get(), chain, store, 0) != 1) return RevocationStatus::Unknown;

  int status = 0;
  int reason = 0;
  ASN1_GENERALIZEDTIME* revokedAt = nullptr;
  ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
  ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
  if (OCSP_resp_find_status(basic.get(), id, &status, &reason, &revokedAt, &thisUpdate, &nextUpdate) != 1 ||
      OCSP_check_validity(thisUpdate, nextUpdate, kValidityLeewaySeconds, -1) != 1) {
    return RevocationStatus::Unknown;
  }
  RevocationStatus result;
  if (status == V_OCSP_CERTSTATUS_GOOD) {
    result = RevocationStatus::Good;
  } else if (status == V_OCSP_CERTSTATUS_REVOKED) {
    result = RevocationStatus::Revoked;
  } else {
    return RevocationStatus::Unknown;
  }
  auto until = RevocationCache::Clock::now() + kDefaultHold;
  if (nextUpdate) {
    auto next = ToTimePoint(nextUpdate);
    if (!next) return RevocationStatus::Unknown;
    until = *next;
  }
  HeldRevocationData().KeepOcsp(key, result, until);
  return result;
}

}  // namespace

RevocationStatus CheckByOcsp(X509* certificate, X509* issuer, STACK_OF(X509) * chain, X509_STORE* store) {
  OcspCertIdPtr id(OCSP_cert_to_id(nullptr, certificate, issuer));
  if (!id) return RevocationStatus::Unknown;
  std::string key = ToDer(id.get(), i2d_OCSP_CERTID);
  if (key.empty()) return RevocationStatus::Unknown;
  if (auto held = HeldRevocationData().FindOcsp(key)) return *held;

  StringStackPtr urls(X509_get1_ocsp(certificate));
  for (int i = 0; urls && i < sk_OPENSSL_STRING_num(urls.get()) && i < kMaxResponders; ++i) {
    auto status = AskResponder(sk_OPENSSL_STRING_value(urls.get(), i), id.get(), key, chain, store);
    if (status != RevocationStatus::Unknown) return status;
  }
  return RevocationStatus::Unknown;
}

}  // namespace eplist::certs
