#include "certs/revocation_fetch.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include "certs/testing_hooks.h"
#include "http/proxy_settings.h"
#include "http/web_client.h"

namespace eplist::certs {
namespace {

constexpr std::chrono::milliseconds kFetchTimeLimit{15000};
std::atomic<std::chrono::milliseconds::rep> gFetchTimeLimitMs{kFetchTimeLimit.count()};  // tests shorten it
constexpr int kMaxRedirects = 3;
// Bounds what a process remembers when it meets very many dead sources.
constexpr std::size_t kMaxUnreachable = 1024;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(char* s) const { curl_free(s); }
};
template <typename T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;
// CURLM and CURL are both void: the multi handle needs a deleter of its own.
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;

// Sources (host and port) that ran out the time limit or refused the connection in this process.
class Unreachable {
 public:
  bool Contains(const std::string& origin) {
    std::lock_guard lock(mutex_);
    return origins_.contains(origin);
  }
  void Add(const std::string& origin) {
    std::lock_guard lock(mutex_);
    if (origins_.size() >= kMaxUnreachable) origins_.clear();
    origins_.insert(origin);
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    origins_.clear();
  }

 private:
  std::mutex mutex_;
  std::set<std::string> origins_;
};

Unreachable& UnreachableSources() {
  static Unreachable sources;
  return sources;
}

struct HttpAddress {
  std::string host;
  std::string origin;  // host:port
};

// The host of an http URL, or nullopt for anything else (https would re-enter the TLS hook).
std::optional<HttpAddress> ParseHttp(const std::string& url) {
  CurlPtr<CURLU> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  const auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* raw = nullptr;
    if (curl_url_get(parsed.get(), which, &raw, flags) != CURLUE_OK) return std::nullopt;
    CurlPtr<char> owned(raw);
    return std::string(owned.get());
  };
  auto scheme = part(CURLUPART_SCHEME, 0);
  auto host = part(CURLUPART_HOST, 0);
  auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || *scheme != "http" || !host || !port) return std::nullopt;
  std::string origin = *host;
  std::transform(origin.begin(), origin.end(), origin.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return HttpAddress{*host, origin + ":" + *port};
}

using SteadyClock = std::chrono::steady_clock;

// The time limit of this round's fetches: 15 s, or what is left of the deadline of the fetch on
// whose behalf we work, when that is sooner.
struct Limit {
  SteadyClock::time_point deadline;
  bool cut;  // the outer deadline, not our own limit, ends the fetches
};

std::optional<Limit> RoundLimit() {
  const auto now = SteadyClock::now();
  const std::chrono::milliseconds own{gFetchTimeLimitMs.load()};
  if (auto outer = http::CurrentFetchDeadline(); outer && *outer < now + own) {
    if (*outer <= now) return std::nullopt;
    return Limit{*outer, true};
  }
  return Limit{now + own, false};
}

struct Transfer {
  const RevocationRequest* request = nullptr;
  // The hop in progress: its address, its source, and whether it sends the request's body.
  std::string url;
  std::string origin;
  bool post = false;
  int redirects = 0;
  CurlPtr<CURL> easy;
  CurlPtr<curl_slist> headers;
  std::string contentTypeHeader;
  std::string body;
  std::size_t headBytes = 0;
  bool attached = false;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  size_t n = size * count;
  if (transfer.body.size() + n > kMaxRevocationDataBytes) return 0;  // aborts the transfer
  transfer.body.append(data, n);
  return n;
}

// Every head of the transfer (redirects too) and the trailers count together: a counter
// reset per response could be reset by a trailer line that looks like a status line.
size_t CountHead(char* /*data*/, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  size_t n = size * count;
  transfer.headBytes += n;
  return transfer.headBytes > kMaxRevocationHeadBytes ? 0 : n;
}

// Sets up the hop to `transfer.url`; false when it cannot even start.
bool Configure(Transfer& transfer, const HttpAddress& address, SteadyClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
  if (left.count() <= 0) return false;
  if (!transfer.easy) transfer.easy.reset(curl_easy_init());
  CURL* c = transfer.easy.get();
  if (!c) return false;
  curl_easy_reset(c);
  const RevocationRequest& request = *transfer.request;
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(c, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, transfer.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http");
  // Redirects are ours: every hop gets the proxy its own host calls for.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxRevocationDataBytes));
  set(CURLOPT_WRITEFUNCTION, Collect);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
  set(CURLOPT_HEADERFUNCTION, CountHead);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&transfer));
  transfer.headers.reset();
  if (ok && transfer.post) {
    transfer.contentTypeHeader = "Content-Type: " + request.contentType;
    curl_slist* list = curl_slist_append(nullptr, transfer.contentTypeHeader.c_str());
    transfer.headers.reset(list);
    // Appending to a list keeps its head; a failed append leaves the list ours.
    if (list && !curl_slist_append(list, "Expect:")) list = nullptr;
    ok = list != nullptr;
    set(CURLOPT_HTTPHEADER, list);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    set(CURLOPT_POSTFIELDS, request.body.data());
  }
  if (!ok) return false;
  try {
    http::ApplyProxySettings(c, "http", address.host);
  } catch (...) {
    return false;  // an unusable proxy setting fails the source; it never means going direct
  }
  return true;
}

// Starts the hop to `transfer.url`; false when the source fails before it.
bool StartHop(Transfer& transfer, CURLM* multi, SteadyClock::time_point deadline) {
  transfer.body.clear();
  auto address = ParseHttp(transfer.url);
  if (!address || UnreachableSources().Contains(address->origin)) return false;
  transfer.origin = address->origin;
  transfer.attached = Configure(transfer, *address, deadline) &&
                      curl_multi_add_handle(multi, transfer.easy.get()) == CURLM_OK;
  return transfer.attached;
}

bool IsFollowedStatus(long status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

enum class HopEnd { Answer, Redirect, Failed };

// How the hop of `transfer` that libcurl finished with `result` ends. A redirect sets up the
// next hop's address and method (a POST stays one only through 307 and 308, as libcurl and
// browsers do). The hop's source is remembered as unreachable when it refused the connection,
// or when it ran out our own time limit (not the outer deadline, which says nothing of it).
HopEnd Finish(Transfer& transfer, CURLcode result, const Limit& limit) {
  if (result == CURLE_COULDNT_CONNECT || (result == CURLE_OPERATION_TIMEDOUT && !limit.cut)) {
    UnreachableSources().Add(transfer.origin);
  }
  long status = 0;
  if (result != CURLE_OK ||
      curl_easy_getinfo(transfer.easy.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
    return HopEnd::Failed;
  if (status >= 200 && status <= 299) return HopEnd::Answer;
  char* location = nullptr;
  if (!IsFollowedStatus(status) || transfer.redirects >= kMaxRedirects ||
      curl_easy_getinfo(transfer.easy.get(), CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location) {
    return HopEnd::Failed;
  }
  ++transfer.redirects;
  transfer.url = location;
  transfer.post = transfer.post && (status == 307 || status == 308);
  return HopEnd::Redirect;
}

}  // namespace

std::vector<std::optional<std::string>> FetchRevocationData(const std::vector<RevocationRequest>& requests) {
  std::vector<std::optional<std::string>> answers(requests.size());
  const auto limit = RoundLimit();
  MultiPtr multi(curl_multi_init());
  if (!limit || !multi) return answers;

  std::vector<Transfer> transfers(requests.size());  // never resized: callbacks hold pointers
  for (std::size_t i = 0; i < requests.size(); ++i) {
    Transfer& transfer = transfers[i];
    transfer.request = &requests[i];
    transfer.url = requests[i].url;
    transfer.post = !requests[i].body.empty();
    StartHop(transfer, multi.get(), limit->deadline);
  }

  for (int running = 1; running > 0;) {
    if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
      if (message->msg != CURLMSG_DONE) continue;
      auto it = std::find_if(transfers.begin(), transfers.end(),
                             [&](const Transfer& t) { return t.easy.get() == message->easy_handle; });
      if (it == transfers.end()) continue;
      const CURLcode result = message->data.result;  // the message dies with the handle's removal
      curl_multi_remove_handle(multi.get(), it->easy.get());
      it->attached = false;
      switch (Finish(*it, result, *limit)) {
        case HopEnd::Answer:
          answers[static_cast<std::size_t>(it - transfers.begin())] = std::move(it->body);
          break;
        case HopEnd::Redirect:
          if (StartHop(*it, multi.get(), limit->deadline)) running = 1;
          break;
        case HopEnd::Failed:
          break;
      }
    }
    if (running > 0 && curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr) != CURLM_OK) break;
  }
  for (Transfer& transfer : transfers) {
    if (transfer.attached) curl_multi_remove_handle(multi.get(), transfer.easy.get());
  }
  return answers;
}

std::optional<std::string> FetchRevocationData(std::string_view url) {
  return std::move(FetchRevocationData({RevocationRequest{std::string(url), {}, {}}})[0]);
}

void ForgetUnreachableSources() { UnreachableSources().Clear(); }

namespace testing {

void SetRevocationFetchTimeLimitForTesting(std::chrono::milliseconds limit) {
  gFetchTimeLimitMs = limit == std::chrono::milliseconds::zero() ? kFetchTimeLimit.count() : limit.count();
}

}  // namespace testing

}  // namespace eplist::certs
