// Server certificate checking for every TLS handshake libcurl makes on our behalf.
#pragma once

#include <curl/curl.h>

#include <exception>
#include <string>

#include "http/web_client.h"

namespace eplist::http::detail {

// One hop's view of its handshake; handed to libcurl as CURLOPT_SSL_CTX_DATA.
struct TlsHopContext {
  std::string host;              // the hop's host, checked against the certificate
  bool rejected = false;         // the check refused the server's certificate
  std::exception_ptr hookError;  // what the hook threw, if it did
};

// The CURLOPT_SSL_CTX_FUNCTION: installs the process-wide trust store and the check.
CURLcode ConfigureSslContext(CURL* curl, void* sslCtx, void* hopContext);

}  // namespace eplist::http::detail
