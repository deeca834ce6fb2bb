#include "certs/ocsp_client.h"

#include <openssl/ocsp.h>

#include <algorithm>
#include <string>

namespace eplist::certs {
namespace {

constexpr long kValidityLeewaySeconds = 300;
// A hostile certificate may name many responders; a few suffice.
constexpr int kMaxResponders = 4;
// How long an answer without a next update serves again; such an answer never goes to disk,
// and a stapled one must be at most this old.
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

// Whether the answer names `certificate` as its responder, by name or by key hash.
bool RespondsAs(OCSP_BASICRESP* basic, X509* certificate) {
  const ASN1_OCTET_STRING* keyHash = nullptr;
  const X509_NAME* name = nullptr;
  if (OCSP_resp_get0_id(basic, &keyHash, &name) != 1) return false;
  if (name) return X509_NAME_cmp(name, X509_get_subject_name(certificate)) == 0;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  return keyHash && X509_pubkey_digest(certificate, EVP_sha1(), digest, &length) == 1 &&
         static_cast<unsigned int>(ASN1_STRING_length(keyHash)) == length &&
         std::equal(digest, digest + length, ASN1_STRING_get0_data(keyHash));
}

}  // namespace

OcspQuery::OcspQuery(X509* certificate, X509* issuer, STACK_OF(X509) * chain, X509_STORE* store,
                     DiskStore& disk)
    : issuer_(issuer),
      chain_(chain),
      store_(store),
      disk_(disk),
      id_(OCSP_cert_to_id(nullptr, certificate, issuer)) {
  if (!id_) return;
  key_ = ToDer(id_.get(), i2d_OCSP_CERTID);
  request_.reset(OCSP_REQUEST_new());
  if (key_.empty() || !request_) return;
  OcspCertIdPtr requestId(OCSP_CERTID_dup(id_.get()));
  if (!requestId || !OCSP_request_add0_id(request_.get(), requestId.get())) return;
  requestId.release();  // owned by the request now
  if (OCSP_request_add1_nonce(request_.get(), nullptr, -1) != 1) return;
  requestDer_ = ToDer(request_.get(), i2d_OCSP_REQUEST);
  if (requestDer_.empty()) return;
  StringStackPtr urls(X509_get1_ocsp(certificate));
  for (int i = 0; urls && i < sk_OPENSSL_STRING_num(urls.get()) && i < kMaxResponders; ++i) {
    responders_.emplace_back(sk_OPENSSL_STRING_value(urls.get(), i));
  }
}

std::optional<RevocationStatus> OcspQuery::FromHeld() {
  if (key_.empty()) return std::nullopt;
  if (auto held = HeldRevocationData().FindOcsp(key_)) return held->status;
  auto der = disk_.Load(HeldKind::OcspAnswer, key_);
  return der ? Take(*der, Source::Disk) : std::nullopt;
}

std::optional<RevocationStatus> OcspQuery::FromStaple(std::string_view answer) {
  if (key_.empty() || answer.empty()) return std::nullopt;
  return Take(answer, Source::Staple);
}

std::optional<RevocationStatus> OcspQuery::FromFetched(const std::string& body) {
  if (requestDer_.empty()) return std::nullopt;
  return Take(body, Source::Responder);
}

std::optional<RevocationStatus> OcspQuery::Take(std::string_view der, Source source) {
  auto checked = Check(der, source);
  if (!checked) return std::nullopt;
  // What the process holds counts for the disk too: an answer it holds only in memory (one
  // without a next update) must not be outweighed there.
  const bool kept = HeldRevocationData().KeepOcsp(key_, checked->answer, checked->until);
  if (kept && source != Source::Disk && checked->statesNextUpdate) {
    disk_.Save(HeldKind::OcspAnswer, key_, der, checked->until, [&](std::string_view kept) {
      // What lies there now counts only if it passes the checks.
      auto keptChecked = Check(kept, Source::Disk);
      return !keptChecked || Supersedes(checked->answer, keptChecked->answer);
    });
  }
  return checked->answer.status;
}

bool OcspQuery::SignedForIssuer(OCSP_BASICRESP* basic) const {
  if (RespondsAs(basic, issuer_)) {
    // Signed by the issuer, whose place in the chain is already verified: its signature is
    // all there is to check. With the issuer as the only trusted certificate, no other signer
    // can be taken for it.
    X509StackPtr signer(sk_X509_new_null());
    if (!signer || !sk_X509_push(signer.get(), issuer_)) return false;
    X509_up_ref(issuer_);
    return OCSP_basic_verify(basic, signer.get(), store_, OCSP_TRUSTOTHER | OCSP_NOINTERN) == 1;
  }
  // A delegated responder: its own chain and its authority from the issuer are verified.
  return OCSP_basic_verify(basic, chain_, store_, 0) == 1;
}

std::optional<OcspQuery::Checked> OcspQuery::Check(std::string_view der, Source source) const {
  const bool fetched = source == Source::Responder;
  const auto* in = reinterpret_cast<const unsigned char*>(der.data());
  OcspResponsePtr response(d2i_OCSP_RESPONSE(nullptr, &in, static_cast<long>(der.size())));
  if (!response || OCSP_response_status(response.get()) != OCSP_RESPONSE_STATUS_SUCCESSFUL) {
    return std::nullopt;
  }
  OcspBasicResponsePtr basic(OCSP_response_get1_basic(response.get()));
  if (!basic) return std::nullopt;
  // 0 is a mismatch; an answer without a nonce is acceptable (responders may pre-sign).
  if (fetched && OCSP_check_nonce(request_.get(), basic.get()) == 0) return std::nullopt;
  if (!SignedForIssuer(basic.get())) return std::nullopt;

  int status = 0;
  int reason = 0;
  ASN1_GENERALIZEDTIME* revokedAt = nullptr;
  ASN1_GENERALIZEDTIME* thisUpdate = nullptr;
  ASN1_GENERALIZEDTIME* nextUpdate = nullptr;
  if (OCSP_resp_find_status(basic.get(), id_.get(), &status, &reason, &revokedAt, &thisUpdate, &nextUpdate) !=
      1) {
    return std::nullopt;
  }
  // A stapled answer without a next update could be of any age: only a recent one counts.
  const long maxAge = source == Source::Staple && !nextUpdate
                          ? static_cast<long>(std::chrono::seconds(kDefaultHold).count())
                          : -1;
  if (OCSP_check_validity(thisUpdate, nextUpdate, kValidityLeewaySeconds, maxAge) != 1) return std::nullopt;
  const auto issued = ToTimePoint(thisUpdate);
  if (!issued) return std::nullopt;
  RevocationStatus result;
  if (status == V_OCSP_CERTSTATUS_GOOD) {
    result = RevocationStatus::Good;
  } else if (status == V_OCSP_CERTSTATUS_REVOKED) {
    result = RevocationStatus::Revoked;
  } else {
    return std::nullopt;
  }
  const auto now = RevocationCache::Clock::now();
  Checked checked{{result, *issued}, now + kDefaultHold, nextUpdate != nullptr};
  if (nextUpdate) {
    auto next = ToTimePoint(nextUpdate);
    // Past its next update an answer is never used again, whatever the leeway allowed.
    if (!next || (!fetched && *next <= now)) return std::nullopt;
    checked.until = *next;
  }
  return checked;
}

}  // namespace eplist::certs
