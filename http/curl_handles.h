// Owners for libcurl and OpenSSL handles, so no path frees by hand.
#pragma once

#include <curl/curl.h>
#include <openssl/x509.h>

#include <memory>

namespace eplist::http::detail {

// Each deleter calls the libcurl or OpenSSL function that frees its kind of handle, so the aliases
// below release it on every return and exception path.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
// Strings handed out by libcurl, such as curl_url_get results, must go back through curl_free
// rather than free.
struct CurlStringDeleter {
  void operator()(char* s) const { curl_free(s); }
};
struct X509StoreDeleter {
  void operator()(X509_STORE* s) const { X509_STORE_free(s); }
};

using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;
using X509StoreHandle = std::unique_ptr<X509_STORE, X509StoreDeleter>;

}  // namespace eplist::http::detail
