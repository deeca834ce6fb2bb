// What the server sent in the handshake being checked besides its certificate: its stapled
// OCSP answer and its further certificates. They travel to the hook on the certificate object
// itself, so the hook keeps its signature.
#pragma once

#include <openssl/x509.h>

#include <string_view>

namespace eplist::http {

// The stapled answer (DER) for `certificate`, the server's certificate handed to the hook;
// empty when the server stapled none. Valid only while the hook runs.
std::string_view StapledOcspAnswer(X509* certificate);

// The certificates the server sent, its own first, as they came: candidates for building a
// chain, never trusted for themselves. nullptr when none came with `certificate`. Valid only
// while the hook runs.
STACK_OF(X509) * ServerSentCertificates(X509* certificate);

namespace detail {

// Attaches the staple (possibly empty) and the certificates the server sent (possibly none)
// to `certificate` for the life of this object.
class HandshakeAttachment {
 public:
  HandshakeAttachment(X509* certificate, std::string_view staple, STACK_OF(X509) * sent);
  ~HandshakeAttachment();
  HandshakeAttachment(const HandshakeAttachment&) = delete;
  HandshakeAttachment& operator=(const HandshakeAttachment&) = delete;

  struct Extras {
    std::string_view staple;
    STACK_OF(X509) * sent;
  };

 private:
  X509* certificate_;
  Extras extras_;
};

}  // namespace detail
}  // namespace eplist::http
