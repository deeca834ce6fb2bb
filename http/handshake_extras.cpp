/*
 * Hands the hook a handshake's stapled OCSP answer and the certificates the server sent, through a
 * pointer in the certificate's OpenSSL ex-data slot. HandshakeAttachment sets that pointer for its
 * lifetime and clears it when destroyed; the getters read it back and give empty or null without
 * one.
 */
#include "http/handshake_extras.h"

namespace eplist::http {
namespace {

// Allocated once per process; a negative index turns every read and write into a no-op.
int ExtrasIndex() {
  static const int index = X509_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

const detail::HandshakeAttachment::Extras* ExtrasOf(X509* certificate) {
  if (certificate == nullptr || ExtrasIndex() < 0) return nullptr;
  return static_cast<const detail::HandshakeAttachment::Extras*>(
      X509_get_ex_data(certificate, ExtrasIndex()));
}

}  // namespace

std::string_view StapledOcspAnswer(X509* certificate) {
  const auto* extras = ExtrasOf(certificate);
  return extras ? extras->staple : std::string_view();
}

STACK_OF(X509) * ServerSentCertificates(X509* certificate) {
  const auto* extras = ExtrasOf(certificate);
  return extras ? extras->sent : nullptr;
}

namespace detail {

HandshakeAttachment::HandshakeAttachment(X509* certificate, std::string_view staple, STACK_OF(X509) * sent)
    : certificate_(certificate), extras_{staple, sent} {
  if (certificate_ && ExtrasIndex() >= 0) X509_set_ex_data(certificate_, ExtrasIndex(), &extras_);
}

HandshakeAttachment::~HandshakeAttachment() {
  if (certificate_ && ExtrasIndex() >= 0) X509_set_ex_data(certificate_, ExtrasIndex(), nullptr);
}

}  // namespace detail
}  // namespace eplist::http
