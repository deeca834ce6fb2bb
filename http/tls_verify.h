// Server certificate checking for every TLS handshake libcurl makes on our behalf.
#pragma once

#include <curl/curl.h>

#include <exception>
#include <optional>
#include <string>

#include "http/web_client.h"

namespace eplist::http::detail {

// One hop's view of its handshake; handed to libcurl as CURLOPT_SSL_CTX_DATA.
struct TlsHopContext {
  std::string host;                        // the hop's host, checked against the certificate
  bool https = false;                      // the hop must pass the check before its request
  std::optional<SslPolicyErrors> verdict;  // the TLS layer's verdict, once formed
  bool accepted = false;                   // the check accepted the server's certificate
  bool rejected = false;                   // the check refused it
  std::exception_ptr hookError;            // what the hook threw, if it did
};

// The CURLOPT_SSL_CTX_FUNCTION: installs the process-wide trust store, asks for the server's
// stapled OCSP answer, and installs the check.
CURLcode ConfigureSslContext(CURL* curl, void* sslCtx, void* hopContext);

// The CURLOPT_PREREQFUNCTION: refuses to send a request over an https connection whose
// certificate the check has not accepted.
int RefuseUncheckedConnection(void* hopContext, char* primaryIp, char* localIp, int primaryPort,
                              int localPort);

namespace testing {
// Leaves out the status step, in which the check is asked, as a TLS library might: the
// handshake then passes on the TLS layer's verdict alone, and only the guard stands.
void SkipStatusStepForTesting(bool skip);
}  // namespace testing

}  // namespace eplist::http::detail
