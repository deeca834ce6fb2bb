/*
 * Holds the revocation data met so far in one process-wide cache: OCSP answers by DER certificate
 * id, verified CRLs with their issuers by URL, and issuer certificates by URL, each with a time
 * after which it is not served. One mutex guards all three maps. Find calls drop an expired entry
 * when they meet it, and CRLs and certificates leave as new references that outlive erasure or
 * Clear.
 */
#include "certs/revocation_cache.h"

#include <algorithm>

#include "certs/revocation_fetch.h"
#include "certs/testing_hooks.h"

namespace eplist::certs {
namespace {

// Bounds memory when a process meets very many certificates.
constexpr std::size_t kMaxEntriesPerKind = 4096;
constexpr auto kIssuerHold = std::chrono::hours(1);
// The clock counts nanoseconds in 64 bits, up to 2262; certificates state times up to 9999. A
// time further than a century away is taken as a century away: no expiry or update is told
// apart beyond that.
constexpr long long kFarestSeconds = 100LL * 366 * 86400;

X509CrlPtr ShareCrl(X509_CRL* crl) {
  X509_CRL_up_ref(crl);
  return X509CrlPtr(crl);
}

}  // namespace

// Bounds the map without ranking entries: only when it is full and the key is new are expired
// entries dropped, and if it stays full (4096 live ones) it is emptied before the new entry goes
// in. Replacing an existing key never evicts.
template <typename T>
void RevocationCache::Insert(std::map<std::string, Entry<T>>& map, const std::string& key, Entry<T> entry) {
  if (map.size() >= kMaxEntriesPerKind && !map.contains(key)) {
    auto now = Clock::now();
    std::erase_if(map, [now](const auto& item) { return item.second.until <= now; });
    if (map.size() >= kMaxEntriesPerKind) map.clear();
  }
  map.insert_or_assign(key, std::move(entry));
}

// Example: held good as of 10:00, incoming revoked as of 09:00 gives true; incoming good as of
// 11:00 over a held revoked gives false; an equal thisUpdate gives false, so a repeated answer
// never replaces itself.
bool Supersedes(const HeldOcsp& incoming, const HeldOcsp& held) {
  if (incoming.status != held.status) return incoming.status == RevocationStatus::Revoked;
  return incoming.thisUpdate > held.thisUpdate;
}

std::optional<HeldOcsp> RevocationCache::FindOcsp(const std::string& certId) {
  std::lock_guard lock(mutex_);
  auto it = ocsp_.find(certId);
  if (it == ocsp_.end()) return std::nullopt;
  if (it->second.until <= Clock::now()) {
    ocsp_.erase(it);
    return std::nullopt;
  }
  return it->second.value;
}

bool RevocationCache::KeepOcsp(const std::string& certId, const HeldOcsp& answer, Clock::time_point until) {
  std::lock_guard lock(mutex_);
  // An expired held entry never blocks; false tells Take not to write the answer to disk either.
  auto it = ocsp_.find(certId);
  if (it != ocsp_.end() && it->second.until > Clock::now() && !Supersedes(answer, it->second.value))
    return false;
  Insert(ocsp_, certId, Entry<HeldOcsp>{answer, until});
  return true;
}

std::optional<RevocationCache::HeldCrl> RevocationCache::FindCrl(const std::string& url) {
  std::lock_guard lock(mutex_);
  auto it = crls_.find(url);
  if (it == crls_.end()) return std::nullopt;
  if (it->second.until <= Clock::now()) {
    crls_.erase(it);
    return std::nullopt;
  }
  return HeldCrl{ShareCrl(it->second.value.crl.get()), ShareX509(it->second.value.issuer.get())};
}

void RevocationCache::KeepCrl(const std::string& url, X509_CRL* crl, X509* issuer, Clock::time_point until) {
  std::lock_guard lock(mutex_);
  Insert(crls_, url, Entry<HeldCrl>{HeldCrl{ShareCrl(crl), ShareX509(issuer)}, until});
}

X509Ptr RevocationCache::FindIssuer(const std::string& url) {
  std::lock_guard lock(mutex_);
  auto it = issuers_.find(url);
  if (it == issuers_.end()) return nullptr;
  if (it->second.until <= Clock::now()) {
    issuers_.erase(it);
    return nullptr;
  }
  return ShareX509(it->second.value.get());
}

void RevocationCache::KeepIssuer(const std::string& url, X509* issuer) {
  std::lock_guard lock(mutex_);
  Insert(issuers_, url, Entry<X509Ptr>{ShareX509(issuer), Clock::now() + kIssuerHold});
}

void RevocationCache::Clear() {
  std::lock_guard lock(mutex_);
  ocsp_.clear();
  crls_.clear();
  issuers_.clear();
}

RevocationCache& HeldRevocationData() {
  static RevocationCache cache;
  return cache;
}

std::optional<RevocationCache::Clock::time_point> ToTimePoint(const ASN1_TIME* time) {
  int days = 0;
  int seconds = 0;
  // With a null start ASN1_TIME_diff measures from the current time, so the result is now plus the
  // difference: 2 days and 30 s ahead gives 172830 s; a year 9999 time is clamped to about a
  // century.
  if (!time || ASN1_TIME_diff(&days, &seconds, nullptr, time) != 1) return std::nullopt;
  const long long offset =
      std::clamp(static_cast<long long>(days) * 86400 + seconds, -kFarestSeconds, kFarestSeconds);
  return RevocationCache::Clock::now() + std::chrono::seconds(offset);
}

namespace testing {

void ResetHeldDataForTesting() {
  HeldRevocationData().Clear();
  ForgetUnreachableSources();
}

}  // namespace testing
}  // namespace eplist::certs
