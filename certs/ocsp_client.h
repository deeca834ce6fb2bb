// Revocation status of one certificate from OCSP: answers held from before (in the process or
// on disk), a stapled answer, or answers fetched from the responders named in its AIA.
#pragma once

#include <openssl/x509.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "certs/disk_store.h"
#include "certs/openssl_handles.h"
#include "certs/revocation_cache.h"

namespace eplist::certs {

// The OCSP question about one certificate of a built chain. Every answer, whatever its
// source, is checked alike: signed by the certificate's issuer (or its delegated responder)
// as `chain` and `store` verify, about this certificate, and inside its time window.
// Usable answers are kept, in the process and (when they name a next update) on disk, but
// never over a held answer that supersedes them (Supersedes).
class OcspQuery {
 public:
  OcspQuery(X509* certificate, X509* issuer, STACK_OF(X509) * chain, X509_STORE* store, DiskStore& disk);

  // An answer held from before (in the process, else on disk); nullopt when there is none
  // that passes the checks.
  std::optional<RevocationStatus> FromHeld();
  // The server's stapled answer (DER); nullopt when it does not pass the checks.
  std::optional<RevocationStatus> FromStaple(std::string_view answer);

  // The responders to ask (at most 4), and the request (with a nonce) to send them.
  const std::vector<std::string>& Responders() const { return responders_; }
  const std::string& Request() const { return requestDer_; }
  // A fetched answer to Request(); nullopt when it is unusable or says "unknown".
  std::optional<RevocationStatus> FromFetched(const std::string& body);

 private:
  struct Checked {
    HeldOcsp answer;
    RevocationCache::Clock::time_point until;  // when it stops serving
    bool statesNextUpdate;                     // only such answers go to disk
  };
  enum class Source { Disk, Staple, Responder };
  std::optional<Checked> Check(std::string_view der, Source source) const;
  // The status of the answer `der` when it passes the checks; it is kept in the process, and
  // on disk unless it came from there.
  std::optional<RevocationStatus> Take(std::string_view der, Source source);

  // Whether the answer is signed as it must be: by the issuer itself, or by a responder that
  // `chain_` and `store_` show the issuer delegated to.
  bool SignedForIssuer(OCSP_BASICRESP* basic) const;

  X509* issuer_;
  STACK_OF(X509) * chain_;
  X509_STORE* store_;
  DiskStore& disk_;
  OcspCertIdPtr id_;
  std::string key_;  // the DER certificate id
  OcspRequestPtr request_;
  std::string requestDer_;
  std::vector<std::string> responders_;
};

}  // namespace eplist::certs
