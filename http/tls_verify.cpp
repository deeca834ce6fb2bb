#include "http/tls_verify.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <atomic>

#include "http/curl_handles.h"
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

bool Decide(X509_STORE_CTX* storeCtx, detail::TlsHopContext& hop) {
  unsigned flags = SslPolicyErrors::None;
  X509* certificate = X509_STORE_CTX_get0_cert(storeCtx);
  STACK_OF(X509)* chain = nullptr;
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
    chain = X509_STORE_CTX_get0_chain(storeCtx);
    if (chain == nullptr) chain = X509_STORE_CTX_get0_untrusted(storeCtx);
  }
  const auto verdict = static_cast<SslPolicyErrors>(flags);
  if (const CertificateValidationHook hook = gHook.load()) {
    return hook(RequestInfo{hop.host}, certificate, chain, verdict);
  }
  return verdict == SslPolicyErrors::None;
}

int VerifyCertificate(X509_STORE_CTX* storeCtx, void* arg) {
  auto& hop = *static_cast<detail::TlsHopContext*>(arg);
  // Errors queued by the checks or the hook would change what libcurl reports.
  ERR_set_mark();
  bool accepted = false;
  try {
    accepted = Decide(storeCtx, hop);
  } catch (...) {
    hop.hookError = std::current_exception();  // never across libcurl's C frames
  }
  ERR_pop_to_mark();
  if (accepted) {
    X509_STORE_CTX_set_error(storeCtx, X509_V_OK);
    return 1;
  }
  X509_STORE_CTX_set_error(storeCtx, X509_V_ERR_APPLICATION_VERIFICATION);
  hop.rejected = true;
  return 0;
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
  return CURLE_OK;
}

}  // namespace detail
}  // namespace eplist::http
