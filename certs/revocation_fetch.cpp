#include "certs/revocation_fetch.h"

#include <curl/curl.h>

#include <chrono>
#include <memory>

#include "http/proxy_settings.h"
#include "http/web_client.h"

namespace eplist::certs {
namespace {

constexpr std::chrono::milliseconds kFetchTimeLimit{15000};
constexpr long kMaxRedirects = 3;

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
  void operator()(char* s) const { curl_free(s); }
};
template <typename T>
using CurlPtr = std::unique_ptr<T, CurlDeleter>;

// The host of an http URL, or nullopt for anything else (https would re-enter the TLS hook).
std::optional<std::string> HttpHost(const std::string& url) {
  CurlPtr<CURLU> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  char* raw = nullptr;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &raw, 0) != CURLUE_OK) return std::nullopt;
  CurlPtr<char> scheme(raw);
  if (std::string_view(scheme.get()) != "http") return std::nullopt;
  if (curl_url_get(parsed.get(), CURLUPART_HOST, &raw, 0) != CURLUE_OK) return std::nullopt;
  CurlPtr<char> host(raw);
  return std::string(host.get());
}

// What remains of the time limit, cut to the deadline of the fetch on whose behalf we work.
std::optional<std::chrono::milliseconds> TimeLeft() {
  auto limit = kFetchTimeLimit;
  if (auto deadline = http::CurrentFetchDeadline()) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    if (left < limit) limit = left;
  }
  return limit;
}

size_t Collect(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::string*>(user);
  size_t n = size * count;
  if (body->size() + n > kMaxRevocationDataBytes) return 0;  // aborts the transfer
  body->append(data, n);
  return n;
}

std::optional<std::string> Transfer(std::string_view url, const std::string_view* postBody,
                                    std::string_view contentType) {
  std::string address(url);
  auto host = HttpHost(address);
  auto timeLeft = TimeLeft();
  if (!host || !timeLeft) return std::nullopt;
  CurlPtr<CURL> curl(curl_easy_init());
  if (!curl) return std::nullopt;
  CURL* c = curl.get();
  std::string body;
  CurlPtr<curl_slist> headers;
  std::string contentTypeHeader;
  bool ok = curl_easy_setopt(c, CURLOPT_URL, address.c_str()) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http") == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeLeft->count())) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE,
                             static_cast<curl_off_t>(kMaxRevocationDataBytes)) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, Collect) == CURLE_OK &&
            curl_easy_setopt(c, CURLOPT_WRITEDATA, &body) == CURLE_OK;
  if (ok && postBody) {
    contentTypeHeader = "Content-Type: " + std::string(contentType);
    curl_slist* list = curl_slist_append(nullptr, contentTypeHeader.c_str());
    headers.reset(list);
    // Appending to a list keeps its head; a failed append leaves the list ours.
    if (list && !curl_slist_append(list, "Expect:")) list = nullptr;
    ok = list && curl_easy_setopt(c, CURLOPT_HTTPHEADER, list) == CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size())) ==
             CURLE_OK &&
         curl_easy_setopt(c, CURLOPT_POSTFIELDS, postBody->data()) == CURLE_OK;
  }
  if (!ok) return std::nullopt;
  http::ApplyProxySettings(c, "http", *host);
  if (curl_easy_perform(c) != CURLE_OK) return std::nullopt;
  long status = 0;
  if (curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status < 200 || status > 299) {
    return std::nullopt;
  }
  return body;
}

}  // namespace

std::optional<std::string> FetchRevocationData(std::string_view url) { return Transfer(url, nullptr, {}); }

std::optional<std::string> PostRevocationRequest(std::string_view url, std::string_view body,
                                                 std::string_view contentType) {
  return Transfer(url, &body, contentType);
}

}  // namespace eplist::certs
