/*
 * Stores a pointer to the stapled answer in the certificate's ex-data slot for a
 * StapleAttachment's lifetime; StapledOcspAnswer reads it back and gives empty when none is set.
 */
#include "http/stapled_ocsp.h"

namespace eplist::http {
namespace {

int StapleIndex() {
  static const int index = X509_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

}  // namespace

std::string_view StapledOcspAnswer(X509* certificate) {
  if (certificate == nullptr || StapleIndex() < 0) return {};
  const auto* answer = static_cast<const std::string_view*>(X509_get_ex_data(certificate, StapleIndex()));
  return answer ? *answer : std::string_view();
}

namespace detail {

StapleAttachment::StapleAttachment(X509* certificate, std::string_view answer)
    : certificate_(certificate), answer_(answer) {
  // An empty answer is not attached, so readers find no pointer and return empty.
  if (certificate_ && !answer_.empty() && StapleIndex() >= 0)
    X509_set_ex_data(certificate_, StapleIndex(), &answer_);
}

StapleAttachment::~StapleAttachment() {
  if (certificate_ && StapleIndex() >= 0) X509_set_ex_data(certificate_, StapleIndex(), nullptr);
}

}  // namespace detail
}  // namespace eplist::http
