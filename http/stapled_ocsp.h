// The OCSP answer a server stapled in the handshake being checked. It travels to the hook on
// the certificate object itself, so the hook keeps its signature.
#pragma once

#include <openssl/x509.h>

#include <string_view>

namespace eplist::http {

// The stapled answer (DER) for `certificate`, the server's certificate handed to the hook;
// empty when the server stapled none. Valid only while the hook runs.
std::string_view StapledOcspAnswer(X509* certificate);

namespace detail {

// Attaches `answer` to `certificate` for the life of this object.
class StapleAttachment {
 public:
  StapleAttachment(X509* certificate, std::string_view answer);
  ~StapleAttachment();
  StapleAttachment(const StapleAttachment&) = delete;
  StapleAttachment& operator=(const StapleAttachment&) = delete;

 private:
  X509* certificate_;
  std::string_view answer_;
};

}  // namespace detail
}  // namespace eplist::http
