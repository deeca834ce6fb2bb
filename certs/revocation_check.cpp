#include "certs/revocation_check.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <string>
#include <vector>

#include "certs/crl_client.h"
#include "certs/ocsp_client.h"
#include "certs/openssl_handles.h"
#include "certs/revocation_cache.h"
#include "certs/revocation_fetch.h"
#include "certs/source_data.h"
#include "http/trusted_roots.h"

namespace eplist::certs {
namespace {

// Bounds on work a hostile certificate can cause.
constexpr int kMaxIssuerFetches = 4;
constexpr int kMaxHeldIssuerDepth = 8;

// Removes the errors this check leaves in the thread's OpenSSL error queue: the check runs
// inside a TLS handshake, whose outcome the queue would otherwise spoil.
class ErrorQueueMark {
 public:
  ErrorQueueMark() { ERR_set_mark(); }
  ~ErrorQueueMark() { ERR_pop_to_mark(); }
  ErrorQueueMark(const ErrorQueueMark&) = delete;
  ErrorQueueMark& operator=(const ErrorQueueMark&) = delete;
};

// The issuer of `certificate` from its caIssuers locations: held ones, or (when `fetch`)
// downloaded ones. Whether it really signed is left to the chain verification.
X509Ptr FindIssuer(X509* certificate, bool fetch) {
  for (const std::string& url : CaIssuersUrls(certificate)) {
    X509Ptr candidate = HeldRevocationData().FindIssuer(url);
    if (!candidate && fetch) {
      if (auto data = FetchRevocationData(url)) {
        candidate = ParseCertificate(*data);
        if (candidate && X509_check_issued(candidate.get(), certificate) == X509_V_OK) {
          HeldRevocationData().KeepIssuer(url, candidate.get());
        }
      }
    }
    if (candidate && X509_check_issued(candidate.get(), certificate) == X509_V_OK) return candidate;
  }
  return nullptr;
}

void AddUntrusted(STACK_OF(X509) * untrusted, X509Ptr cert) {
  if (!sk_X509_push(untrusted, cert.get()))
    throw ChainVerificationError("out of memory building a certificate chain");
  cert.release();  // owned by the stack now
}

// Issuers held from earlier downloads, so a repeated check builds its chain at once.
void AddHeldIssuers(X509* leaf, STACK_OF(X509) * untrusted) {
  X509* current = leaf;
  for (int depth = 0; depth < kMaxHeldIssuerDepth; ++depth) {
    if (X509_check_issued(current, current) == X509_V_OK) return;  // self-issued: the top
    X509Ptr issuer = FindIssuer(current, false);
    if (!issuer) return;
    current = issuer.get();
    AddUntrusted(untrusted, std::move(issuer));
  }
}

RevocationStatus CheckRevocation(X509* certificate, X509* issuer, STACK_OF(X509) * chain, X509_STORE* store) {
  RevocationStatus status = CheckByOcsp(certificate, issuer, chain, store);
  if (status == RevocationStatus::Unknown) status = CheckByCrl(certificate, issuer);
  return status;
}

}  // namespace

ChainVerdict BuildAndVerifyChain(X509* certificate) {
  if (!certificate) return ChainVerdict::NoChain;
  ErrorQueueMark mark;
  X509_STORE* store = http::TrustedRoots();
  if (!store) throw ChainVerificationError("the store of trusted root certificates could not be set up");
  // A shared reference, not a re-encoded copy: a copy decodes its key and extensions again,
  // which costs more than the rest of a warm check; the certificate is not modified.
  X509Ptr leaf = ShareX509(certificate);
  X509StackPtr untrusted(sk_X509_new_null());
  X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!untrusted || !context) throw ChainVerificationError("out of memory verifying a certificate chain");
  AddHeldIssuers(leaf.get(), untrusted.get());

  for (int fetches = 0;; ++fetches) {
    if (X509_STORE_CTX_init(context.get(), store, leaf.get(), untrusted.get()) != 1) {
      throw ChainVerificationError("a certificate chain verification could not be set up");
    }
    int verified = X509_verify_cert(context.get());
    if (verified == 1) break;
    int error = X509_STORE_CTX_get_error(context.get());
    if (verified < 0 || error == X509_V_ERR_OUT_OF_MEM) {
      throw ChainVerificationError("a certificate chain verification could not be carried out");
    }
    if (error != X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT &&
        error != X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY) {
      return ChainVerdict::HasErrors;
    }
    // The top of the partial chain lacks its issuer: its caIssuers location may have it.
    X509* top = X509_STORE_CTX_get_current_cert(context.get());
    X509Ptr issuer = top && fetches < kMaxIssuerFetches ? FindIssuer(top, true) : nullptr;
    if (!issuer) return ChainVerdict::NoChain;
    AddUntrusted(untrusted.get(), std::move(issuer));
    X509_STORE_CTX_cleanup(context.get());
  }

  X509StackPtr chain(X509_STORE_CTX_get1_chain(context.get()));
  if (!chain) throw ChainVerificationError("out of memory verifying a certificate chain");
  // Every certificate but the root, which is trusted as it stands.
  int count = sk_X509_num(chain.get());
  for (int i = 0; i + 1 < count; ++i) {
    X509* subject = sk_X509_value(chain.get(), i);
    X509* issuer = sk_X509_value(chain.get(), i + 1);
    if (CheckRevocation(subject, issuer, chain.get(), store) != RevocationStatus::Good) {
      return ChainVerdict::HasErrors;
    }
  }
  return ChainVerdict::Valid;
}

}  // namespace eplist::certs
