// Owning holders for the OpenSSL objects the revocation checks use.
#pragma once

#include <openssl/ocsp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace eplist::certs {

// Lets a unique_ptr free through any OpenSSL free function given as a template argument;
// unique_ptr never calls it on a null pointer.
template <auto Free>
struct OpenSslDeleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

using X509Ptr = std::unique_ptr<X509, OpenSslDeleter<X509_free>>;
using X509CrlPtr = std::unique_ptr<X509_CRL, OpenSslDeleter<X509_CRL_free>>;
using X509StorePtr = std::unique_ptr<X509_STORE, OpenSslDeleter<X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, OpenSslDeleter<X509_STORE_CTX_free>>;
using OcspCertIdPtr = std::unique_ptr<OCSP_CERTID, OpenSslDeleter<OCSP_CERTID_free>>;
using OcspRequestPtr = std::unique_ptr<OCSP_REQUEST, OpenSslDeleter<OCSP_REQUEST_free>>;
using OcspResponsePtr = std::unique_ptr<OCSP_RESPONSE, OpenSslDeleter<OCSP_RESPONSE_free>>;
using OcspBasicResponsePtr = std::unique_ptr<OCSP_BASICRESP, OpenSslDeleter<OCSP_BASICRESP_free>>;
using DistPointsPtr = std::unique_ptr<CRL_DIST_POINTS, OpenSslDeleter<CRL_DIST_POINTS_free>>;
using AuthorityInfoPtr = std::unique_ptr<AUTHORITY_INFO_ACCESS, OpenSslDeleter<AUTHORITY_INFO_ACCESS_free>>;
using BioPtr = std::unique_ptr<BIO, OpenSslDeleter<BIO_free>>;

// Frees every certificate in the stack and then the stack itself, so an X509StackPtr owns one
// reference per member and whatever is pushed must hand its reference over.
inline void FreeX509Stack(STACK_OF(X509) * stack) { sk_X509_pop_free(stack, X509_free); }
using X509StackPtr = std::unique_ptr<STACK_OF(X509), OpenSslDeleter<FreeX509Stack>>;

// Frees the strings and the stack together, as X509_get1_ocsp returns them.
inline void FreeStringStack(STACK_OF(OPENSSL_STRING) * stack) { X509_email_free(stack); }
using StringStackPtr = std::unique_ptr<STACK_OF(OPENSSL_STRING), OpenSslDeleter<FreeStringStack>>;

// A new reference to `cert` (shared, not copied).
inline X509Ptr ShareX509(X509* cert) {
  // The caller keeps its own reference; freeing the result drops only this one. cert must not be
  // null.
  X509_up_ref(cert);
  return X509Ptr(cert);
}

}  // namespace eplist::certs
