#include "certs/revocation_check.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "certs/crl_client.h"
#include "certs/disk_store.h"
#include "certs/ocsp_client.h"
#include "certs/openssl_handles.h"
#include "certs/revocation_cache.h"
#include "certs/revocation_fetch.h"
#include "certs/source_data.h"
#include "http/handshake_extras.h"
#include "http/trusted_roots.h"

namespace eplist::certs {
namespace {

// Bounds on work a hostile certificate can cause.
constexpr int kMaxIssuerFetches = 4;
constexpr int kMaxHeldIssuerDepth = 8;
// An issuer certificate lives for years and is only a candidate: the chain must still reach a
// trusted root through it, and a chain that fails with held issuers is built again from fresh
// downloads. A week bounds how long one that its authority replaced stays on disk.
constexpr auto kIssuerDiskHold = std::chrono::days(7);

// Removes the errors this check leaves in the thread's OpenSSL error queue: the check runs
// inside a TLS handshake, whose outcome the queue would otherwise spoil.
class ErrorQueueMark {
 public:
  ErrorQueueMark() { ERR_set_mark(); }
  ~ErrorQueueMark() { ERR_pop_to_mark(); }
  ErrorQueueMark(const ErrorQueueMark&) = delete;
  ErrorQueueMark& operator=(const ErrorQueueMark&) = delete;
};

// Where issuer certificates come from while one chain is built.
struct IssuerSources {
  DiskStore& disk;
  bool useHeld;           // false: downloads only
  bool usedDisk = false;  // a candidate came from disk
  int fetches = 0;
};

std::string ToDer(X509* certificate) {
  unsigned char* der = nullptr;
  int size = i2d_X509(certificate, &der);
  std::string out = size > 0 ? std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(size)) : "";
  OPENSSL_free(der);
  return out;
}

void KeepIssuer(const std::string& url, X509* issuer, DiskStore& disk) {
  HeldRevocationData().KeepIssuer(url, issuer);
  auto until = RevocationCache::Clock::now() + kIssuerDiskHold;
  if (auto notAfter = ToTimePoint(X509_get0_notAfter(issuer))) until = std::min(until, *notAfter);
  std::string der = ToDer(issuer);
  if (!der.empty()) disk.Save(HeldKind::IssuerCertificate, url, der, until);
}

// The issuer of `certificate` from its caIssuers locations: held ones, or (when `fetch`)
// downloaded ones. Whether it really signed is left to the chain verification; a chain that
// fails with a candidate from disk is built again from downloads.
X509Ptr FindIssuer(X509* certificate, IssuerSources& sources, bool fetch) {
  const std::vector<std::string> urls = CaIssuersUrls(certificate);
  const auto issued = [&](const X509Ptr& candidate) {
    return candidate && X509_check_issued(candidate.get(), certificate) == X509_V_OK;
  };
  if (sources.useHeld) {
    for (const std::string& url : urls) {
      X509Ptr candidate = HeldRevocationData().FindIssuer(url);
      if (issued(candidate)) return candidate;
    }
    for (const std::string& url : urls) {
      auto der = sources.disk.Load(HeldKind::IssuerCertificate, url);
      X509Ptr candidate = der ? ParseCertificate(*der) : nullptr;
      if (!issued(candidate)) continue;
      HeldRevocationData().KeepIssuer(url, candidate.get());
      sources.usedDisk = true;
      return candidate;
    }
  }
  if (!fetch) return nullptr;
  for (const std::string& url : urls) {
    if (sources.fetches >= kMaxIssuerFetches) return nullptr;
    ++sources.fetches;
    auto data = FetchRevocationData(url);
    X509Ptr candidate = data ? ParseCertificate(*data) : nullptr;
    if (!issued(candidate)) continue;
    KeepIssuer(url, candidate.get(), sources.disk);
    return candidate;
  }
  return nullptr;
}

void AddUntrusted(STACK_OF(X509) * untrusted, X509Ptr cert) {
  if (!sk_X509_push(untrusted, cert.get()))
    throw ChainVerificationError("out of memory building a certificate chain");
  cert.release();  // owned by the stack now
}

// The issuer of `certificate` among the candidates already there, or nullptr.
X509* IssuerAmong(X509* certificate, STACK_OF(X509) * untrusted) {
  for (int i = 0; i < sk_X509_num(untrusted); ++i) {
    X509* candidate = sk_X509_value(untrusted, i);
    if (X509_check_issued(candidate, certificate) == X509_V_OK) return candidate;
  }
  return nullptr;
}

// Issuers held from earlier downloads, so a repeated check builds its chain at once; where
// the server sent an issuer, that one is followed instead.
void AddHeldIssuers(X509* leaf, STACK_OF(X509) * untrusted, IssuerSources& sources) {
  X509* current = leaf;
  for (int depth = 0; depth < kMaxHeldIssuerDepth; ++depth) {
    if (X509_check_issued(current, current) == X509_V_OK) return;  // self-issued: the top
    if (X509* sent = IssuerAmong(current, untrusted)) {
      current = sent;
      continue;
    }
    X509Ptr issuer = FindIssuer(current, sources, false);
    if (!issuer) return;
    current = issuer.get();
    AddUntrusted(untrusted, std::move(issuer));
  }
}

struct BuiltChain {
  ChainVerdict verdict = ChainVerdict::NoChain;
  X509StackPtr chain;
  bool usedDisk = false;
};

// The chain for `leaf`, drawing on the certificates the server sent (`sent`, possibly null),
// then on issuers held from before (when `useHeld`), then on downloads from caIssuers.
BuiltChain BuildChain(X509* leaf, STACK_OF(X509) * sent, X509_STORE* store, DiskStore& disk, bool useHeld) {
  IssuerSources sources{disk, useHeld};
  X509StackPtr untrusted(sk_X509_new_null());
  X509StoreCtxPtr context(X509_STORE_CTX_new());
  if (!untrusted || !context) throw ChainVerificationError("out of memory verifying a certificate chain");
  for (int i = 0; sent && i < sk_X509_num(sent); ++i)
    AddUntrusted(untrusted.get(), ShareX509(sk_X509_value(sent, i)));
  if (useHeld) AddHeldIssuers(leaf, untrusted.get(), sources);

  BuiltChain built;
  for (;;) {
    built.usedDisk = sources.usedDisk;
    if (X509_STORE_CTX_init(context.get(), store, leaf, untrusted.get()) != 1) {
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
      built.verdict = ChainVerdict::HasErrors;
      return built;
    }
    // The top of the partial chain lacks its issuer: its caIssuers location may have it.
    X509* top = X509_STORE_CTX_get_current_cert(context.get());
    X509Ptr issuer = top ? FindIssuer(top, sources, true) : nullptr;
    if (!issuer) return built;  // NoChain
    AddUntrusted(untrusted.get(), std::move(issuer));
    X509_STORE_CTX_cleanup(context.get());
  }
  built.chain.reset(X509_STORE_CTX_get1_chain(context.get()));
  if (!built.chain) throw ChainVerificationError("out of memory verifying a certificate chain");
  built.verdict = ChainVerdict::Valid;
  return built;
}

// One certificate of the chain (not the root) and what is known of its revocation.
struct Subject {
  X509* certificate;
  X509* issuer;
  OcspQuery query;
  std::vector<std::string> crls;  // its distribution points, asked after its responders
  std::optional<RevocationStatus> status;
  // What a CRL held from before says: its "revoked" counts at once, its "good" only once the
  // responders, whose answers are fresher, have none.
  std::optional<RevocationStatus> heldCrl = std::nullopt;
  std::size_t next = 0;  // the next source: responders first, then CRLs
};

// What several sources say together: "revoked" from any of them wins; else "good" from any.
std::optional<RevocationStatus> Together(std::initializer_list<std::optional<RevocationStatus>> said) {
  std::optional<RevocationStatus> together;
  for (const auto& status : said) {
    if (status == RevocationStatus::Revoked) return status;
    if (status == RevocationStatus::Good) together = status;
  }
  return together;
}

// What is known without asking comes first: the staple and all that is held from before,
// answers and CRLs alike, so that no "good" hides a "revoked". Then, round by round, every
// open certificate asks its next source, all at once: its OCSP responders in turn, then (unless
// a held CRL speaks for it) its CRLs. A cold chain whose sources answer waits for one round
// trip here, once it is built: at once when the server sent its intermediates, else after
// the downloads of the missing issuers (an OCSP question names its issuer's key).
ChainVerdict CheckRevocation(STACK_OF(X509) * chain, X509_STORE* store, DiskStore& disk,
                             std::string_view staple) {
  std::vector<Subject> subjects;
  const int count = sk_X509_num(chain);
  subjects.reserve(static_cast<std::size_t>(std::max(count - 1, 0)));
  // Every certificate but the root, which is trusted as it stands.
  for (int i = 0; i + 1 < count; ++i) {
    X509* certificate = sk_X509_value(chain, i);
    X509* issuer = sk_X509_value(chain, i + 1);
    subjects.push_back({certificate, issuer, OcspQuery(certificate, issuer, chain, store, disk),
                        CrlDistributionUrls(certificate), std::nullopt});
  }
  const auto revoked = [&] {
    return std::any_of(subjects.begin(), subjects.end(),
                       [](const Subject& s) { return s.status == RevocationStatus::Revoked; });
  };

  for (Subject& s : subjects) {
    const auto held = s.query.FromHeld();
    // A staple is about the server's own certificate.
    const auto stapled =
        &s == &subjects.front() && !staple.empty() ? s.query.FromStaple(staple) : std::nullopt;
    s.heldCrl = CrlStatusFromHeld(s.certificate, s.issuer, disk);
    s.status = Together({held, stapled, s.heldCrl == RevocationStatus::Revoked ? s.heldCrl : std::nullopt});
  }
  if (revoked()) return ChainVerdict::HasErrors;

  for (;;) {
    std::vector<RevocationRequest> requests;
    std::vector<Subject*> asking;
    for (Subject& s : subjects) {
      const std::size_t responders = s.query.Responders().size();
      if (!s.status && s.next >= responders) s.status = s.heldCrl;
      if (s.status || s.next >= responders + s.crls.size()) continue;
      if (s.next < responders) {
        requests.push_back({s.query.Responders()[s.next], s.query.Request(), "application/ocsp-request"});
      } else {
        requests.push_back({s.crls[s.next - responders], {}, {}});
      }
      asking.push_back(&s);
      ++s.next;
    }
    if (requests.empty()) break;
    auto answers = FetchRevocationData(requests);
    for (std::size_t i = 0; i < asking.size(); ++i) {
      Subject& s = *asking[i];
      if (!answers[i]) continue;
      s.status = s.next <= s.query.Responders().size()
                     ? s.query.FromFetched(*answers[i])
                     : CrlStatusFromFetched(requests[i].url, *answers[i], s.certificate, s.issuer, disk);
    }
    if (revoked()) return ChainVerdict::HasErrors;
  }
  const bool allGood = std::all_of(subjects.begin(), subjects.end(),
                                   [](const Subject& s) { return s.status == RevocationStatus::Good; });
  return allGood ? ChainVerdict::Valid : ChainVerdict::HasErrors;
}

}  // namespace

ChainVerdict BuildAndVerifyChain(X509* certificate) {
  if (!certificate) return ChainVerdict::NoChain;
  ErrorQueueMark mark;
  X509_STORE* store = http::TrustedRoots();
  if (!store) throw ChainVerificationError("the store of trusted root certificates could not be set up");
  DiskStore disk = DiskStore::ForUser();
  // A shared reference, not a re-encoded copy: a copy decodes its key and extensions again,
  // which costs more than the rest of a warm check; the certificate is not modified.
  X509Ptr leaf = ShareX509(certificate);
  // What the server sent lives as long as this call (the hook's arguments do).
  STACK_OF(X509)* sent = http::ServerSentCertificates(certificate);
  BuiltChain built = BuildChain(leaf.get(), sent, store, disk, true);
  // A held issuer must never stand in the way: the chain is built again from downloads.
  if (built.verdict != ChainVerdict::Valid && built.usedDisk)
    built = BuildChain(leaf.get(), sent, store, disk, false);
  if (built.verdict != ChainVerdict::Valid) return built.verdict;
  return CheckRevocation(built.chain.get(), store, disk, http::StapledOcspAnswer(certificate));
}

}  // namespace eplist::certs
