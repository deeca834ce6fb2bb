#include "http/tls_verify.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <atomic>

#include "http/curl_handles.h"
#include "http/handshake_extras.h"
#include "http/trusted_roots.h"

namespace eplist::http {
namespace {

std::atomic<CertificateValidationHook> gHook{nullptr};

bool HostMatches(X509* certificate, std::string_view host) {
  std::string name(host);
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  unsigned char buffer[16];
  const bool isIp =
      inet_pton(AF_INET, name.c_str(), buffer) == 1 || inet_pton(AF_INET6, name.c_str(), buffer) == 1;
  if (isIp) return X509_check_ip_asc(certificate, name.c_str(), 0) == 1;
  return X509_check_host(certificate, name.data(), name.size(), 0, nullptr) == 1;
}

std::atomic<bool> gSkipStatusStep{false};

// The TLS layer's own verdict on the server's certificate.
SslPolicyErrors Verdict(X509_STORE_CTX* storeCtx, const detail::TlsHopContext& hop) {
  unsigned flags = SslPolicyErrors::None;
  X509* certificate = X509_STORE_CTX_get0_cert(storeCtx);
  if (certificate == nullptr) {
    flags |= SslPolicyErrors::RemoteCertificateNotAvailable;
  } else {
    if (!HostMatches(certificate, hop.host)) flags |= SslPolicyErrors::RemoteCertificateNameMismatch;
    // The name is judged above; the chain check must not repeat it under other rules.
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(storeCtx);
    X509_VERIFY_PARAM_set1_host(param, nullptr, 0);
    X509_VERIFY_PARAM_set1_ip(param, nullptr, 0);
    X509_VERIFY_PARAM_clear_flags(param, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
    X509_STORE_CTX_set_purpose(storeCtx, X509_PURPOSE_SSL_SERVER);
    if (X509_verify_cert(storeCtx) != 1) flags |= SslPolicyErrors::RemoteCertificateChainErrors;
  }
  return static_cast<SslPolicyErrors>(flags);
}

// The check proper, with the server's stapled answer and the certificates it sent attached
// to its certificate.
bool Decide(SSL* ssl, const detail::TlsHopContext& hop) {
  // A handshake whose certificate was never verified has none to show.
  const SslPolicyErrors verdict = hop.verdict.value_or(SslPolicyErrors::RemoteCertificateNotAvailable);
  X509* certificate = hop.verdict ? SSL_get0_peer_certificate(ssl) : nullptr;
  STACK_OF(X509)* sent = SSL_get_peer_cert_chain(ssl);
  STACK_OF(X509)* chain = SSL_get0_verified_chain(ssl);
  if (chain == nullptr) chain = sent;
  const unsigned char* staple = nullptr;
  const long stapleSize = SSL_get_tlsext_status_ocsp_resp(ssl, &staple);
  const detail::HandshakeAttachment attachment(
      certificate,
      staple && stapleSize > 0
          ? std::string_view(reinterpret_cast<const char*>(staple), static_cast<size_t>(stapleSize))
          : std::string_view(),
      sent);
  if (const CertificateValidationHook hook = gHook.load()) {
    return hook(RequestInfo{hop.host}, certificate, certificate ? chain : nullptr, verdict);
  }
  return verdict == SslPolicyErrors::None;
}

// Forms the TLS layer's verdict and lets the handshake go on to the status step, where the
// check decides: in TLS 1.2 the stapled answer arrives only after the certificate is verified.
// The pending error keeps libcurl from taking the handshake as verified unless the check says so.
int VerifyCertificate(X509_STORE_CTX* storeCtx, void* arg) {
  auto& hop = *static_cast<detail::TlsHopContext*>(arg);
  // Errors queued by the checks would change what libcurl reports.
  ERR_set_mark();
  try {
    hop.verdict = Verdict(storeCtx, hop);
  } catch (...) {
    hop.hookError = std::current_exception();  // never across libcurl's C frames
  }
  ERR_pop_to_mark();
  if (hop.hookError) {
    X509_STORE_CTX_set_error(storeCtx, X509_V_ERR_APPLICATION_VERIFICATION);
    hop.rejected = true;
    return 0;
  }
  X509_STORE_CTX_set_error(storeCtx, gSkipStatusStep ? X509_V_OK : X509_V_ERR_APPLICATION_VERIFICATION);
  return 1;
}

// The status step, run in every handshake that asked for a staple (whether or not the server
// sent one), before the handshake completes: 0 aborts it with a fatal alert.
int CheckCertificateStatus(SSL* ssl, void* arg) {
  auto& hop = *static_cast<detail::TlsHopContext*>(arg);
  ERR_set_mark();
  bool accepted = false;
  try {
    accepted = Decide(ssl, hop);
  } catch (...) {
    hop.hookError = std::current_exception();
  }
  ERR_pop_to_mark();
  if (!accepted) {
    hop.rejected = true;
    return 0;
  }
  hop.accepted = true;
  SSL_set_verify_result(ssl, X509_V_OK);
  return 1;
}

}  // namespace

X509_STORE* TrustedRoots() {
  static const detail::X509StoreHandle store = [] {
    detail::X509StoreHandle s(X509_STORE_new());
    if (s) X509_STORE_set_default_paths(s.get());
    ERR_clear_error();  // a missing default directory is not our failure
    return s;
  }();
  return store.get();
}

void SetServerCertificateValidationCallback(CertificateValidationHook hook) { gHook.store(hook); }

namespace detail {

CURLcode ConfigureSslContext(CURL* /*curl*/, void* sslCtx, void* hopContext) {
  auto* ctx = static_cast<SSL_CTX*>(sslCtx);
  X509_STORE* store = TrustedRoots();
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(ctx, store);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_cert_verify_callback(ctx, &VerifyCertificate, hopContext);
  SSL_CTX_set_tlsext_status_type(ctx, TLSEXT_STATUSTYPE_ocsp);
  if (!gSkipStatusStep) {
    SSL_CTX_set_tlsext_status_cb(ctx, &CheckCertificateStatus);
    SSL_CTX_set_tlsext_status_arg(ctx, hopContext);
  }
  return CURLE_OK;
}

int RefuseUncheckedConnection(void* hopContext, char* /*primaryIp*/, char* /*localIp*/, int /*primaryPort*/,
                              int /*localPort*/) {
  auto& hop = *static_cast<TlsHopContext*>(hopContext);
  if (!hop.https || hop.accepted) return CURL_PREREQFUNC_OK;
  hop.rejected = true;  // reported as a refused certificate: the check never said yes
  return CURL_PREREQFUNC_ABORT;
}

namespace testing {
void SkipStatusStepForTesting(bool skip) { gSkipStatusStep = skip; }
}  // namespace testing

}  // namespace detail
}  // namespace eplist::http
