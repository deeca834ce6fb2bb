// How many requests the test OCSP responder (ocsp_responder.py) has served.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace eplist::testing {

// Requests served by the responder at `origin` ("http://127.0.0.1:PORT") whose path starts
// with `prefix`; asked directly, never through a proxy.
inline long ResponderRequests(const std::string& origin, const std::string& prefix = "") {
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  std::string body;
  std::string url = origin + "/count?prefix=" + prefix;
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROXY, "");
  curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
  curl_easy_setopt(
      curl.get(), CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
        static_cast<std::string*>(u)->append(d, s * n);
        return s * n;
      });
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  if (curl_easy_perform(curl.get()) != CURLE_OK) throw std::runtime_error("responder count failed");
  return std::stol(body);
}

}  // namespace eplist::testing
