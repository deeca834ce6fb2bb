/*
 * Holds the process-wide SipHash key, drawn from getrandom on first use.
 */
#include "text/keyed_hash.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace eplist::text {

namespace {

SipKey DrawKey() {
  std::uint64_t words[2];
  auto* at = reinterpret_cast<unsigned char*>(words);
  std::size_t left = sizeof words;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop
  // continues until all 16 bytes are filled.
  while (left > 0) {
    const ssize_t got = getrandom(at, left, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "No random key for the hash tables");
    }
    at += got;
    left -= static_cast<std::size_t>(got);
  }
  return {words[0], words[1]};
}

}  // namespace

const SipKey& ProcessHashKey() {
  // A function-local static is initialized once, even across threads; if DrawKey throws, the next
  // call tries again.
  static const SipKey key = DrawKey();
  return key;
}

}  // namespace eplist::text
