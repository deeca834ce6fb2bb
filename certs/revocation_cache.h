// Revocation data the process already holds, served again until its next update, so the
// fetches of one address do not ask the same source for the same certificate twice.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "certs/openssl_handles.h"

namespace eplist::certs {

enum class RevocationStatus { Good, Revoked, Unknown };

// What an OCSP answer that passed its checks says, and as of when.
struct HeldOcsp {
  RevocationStatus status;
  std::chrono::system_clock::time_point thisUpdate;
};

// Whether `incoming` may take the place of `held` (both about one certificate): "revoked" wins
// over "good" whatever their ages; between two alike, only a newer one replaces.
bool Supersedes(const HeldOcsp& incoming, const HeldOcsp& held);

class RevocationCache {
 public:
  using Clock = std::chrono::system_clock;

  // OCSP answers, keyed by the DER CertID (issuer name and key hashes, serial). An answer
  // replaces a held one only when it supersedes it; false when the held one stays.
  std::optional<HeldOcsp> FindOcsp(const std::string& certId);
  bool KeepOcsp(const std::string& certId, const HeldOcsp& answer, Clock::time_point until);

  // Verified CRLs by URL, with the issuer whose key verified them.
  struct HeldCrl {
    X509CrlPtr crl;
    X509Ptr issuer;
  };
  std::optional<HeldCrl> FindCrl(const std::string& url);
  void KeepCrl(const std::string& url, X509_CRL* crl, X509* issuer, Clock::time_point until);

  // Issuer certificates downloaded from caIssuers locations, by URL.
  X509Ptr FindIssuer(const std::string& url);
  void KeepIssuer(const std::string& url, X509* issuer);

  void Clear();

 private:
  template <typename T>
  struct Entry {
    T value;
    Clock::time_point until;
  };
  template <typename T>
  static void Insert(std::map<std::string, Entry<T>>& map, const std::string& key, Entry<T> entry);

  std::mutex mutex_;
  std::map<std::string, Entry<HeldOcsp>> ocsp_;
  std::map<std::string, Entry<HeldCrl>> crls_;
  std::map<std::string, Entry<X509Ptr>> issuers_;
};

// The process-wide instance.
RevocationCache& HeldRevocationData();

// The moment `time` names, or nullopt when it cannot be read.
std::optional<RevocationCache::Clock::time_point> ToTimePoint(const ASN1_TIME* time);

}  // namespace eplist::certs
