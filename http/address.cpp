/*
 * Turns text into Address values that the client can hand to libcurl. Prepare cuts the fragment,
 * checks for a scheme followed by "://" or a "//" authority, and percent-encodes only the path and
 * query through EncodeTarget; libcurl's URL parser then reads the result. Finish lowers the
 * scheme, keeps only http and https, clears user, password, options and fragment, converts the
 * host to lower-case ASCII through libidn2 and drops a default port. ParseAbsoluteAddress starts
 * from a fresh handle, while ResolveAddress duplicates the base's handle so libcurl resolves the
 * reference against it.
 */
#include "http/address.h"

#include <idn2.h>

#include <cctype>
#include <memory>

namespace eplist::http::detail {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// RFC 3986 pchar plus the separators a path and query may hold.
bool MayStandInTarget(char c) {
  if (IsAlpha(c) || IsDigit(c)) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '@':
    // '/' and '?' pass through so path segments and the query separator keep their meaning; a '#'
    // reaching EncodeTarget becomes "%23".
    case '/':
    case '?':
      return true;
    default:
      return false;
  }
}

// Returns empty for all-blank input; otherwise the span from the first to the last non-blank, e.g.
// "  a b \n" gives "a b".
std::string_view TrimBlanks(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n\f\v";
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

// Length of a leading "scheme" (the text before its ':'), or 0 when there is none.
size_t SchemeLength(std::string_view s) {
  if (s.empty() || !IsAlpha(s[0])) return 0;
  for (size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ':') return i;
    if (!IsAlpha(c) && !IsDigit(c) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

// Drops the fragment and encodes the path and query, leaving scheme and authority to
// libcurl's parser (the host may be an international name, which must not be escaped).
std::optional<std::string> Prepare(std::string_view ref, bool requireAbsolute) {
  // Everything from the first '#' on is dropped, so "/a#b?c" becomes "/a".
  ref = ref.substr(0, ref.find('#'));
  size_t authorityStart = 0;
  if (const size_t schemeLength = SchemeLength(ref); schemeLength != 0) {
    // A scheme without "://" after it, such as "mailto:x", is refused rather than treated as a
    // relative reference.
    if (ref.substr(schemeLength, 3) != "://") return std::nullopt;
    authorityStart = schemeLength + 3;
  } else if (requireAbsolute) {
    return std::nullopt;
  } else if (ref.starts_with("//")) {
    authorityStart = 2;
  } else {
    // A relative path or query: only the target is encoded, and a fragment-only reference leaves
    // an empty string for ResolveAddress to handle.
    return EncodeTarget(ref);
  }
  size_t targetStart = ref.find_first_of("/?", authorityStart);
  if (targetStart == std::string_view::npos) targetStart = ref.size();
  if (targetStart == authorityStart) return std::nullopt;  // no host
  // A NUL in the scheme or authority would cut the C string handed to libcurl; in the target it is
  // escaped as "%00" instead.
  if (ref.substr(0, targetStart).find('\0') != std::string_view::npos) return std::nullopt;
  std::string out(ref.substr(0, targetStart));
  out += EncodeTarget(ref.substr(targetStart));
  return out;
}

// Null on any libcurl error, including a part that is absent; otherwise the caller owns the string
// through CurlString.
CurlString GetPart(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK) return nullptr;
  return CurlString(value);
}

// Names converted by libidn2 are allocated by it and go back through idn2_free.
struct Idn2Deleter {
  void operator()(char* s) const { idn2_free(s); }
};

std::optional<std::string> HostToAscii(std::string_view host) {
  std::string out(host);
  bool ascii = true;
  // A host that is pure ASCII skips libidn2 and is only lower-cased.
  for (const char c : out) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (!ascii) {
    char* converted = nullptr;
    int rc = idn2_to_ascii_8z(out.c_str(), &converted, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    if (rc != IDN2_OK) {
      // Names valid only under the transitional rules (e.g. with 'ß') are still used in the wild.
      rc = idn2_to_ascii_8z(out.c_str(), &converted, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
    }
    // Taken into ownership before the result code is checked, so an allocated string is freed on
    // every path.
    std::unique_ptr<char, Idn2Deleter> owned(converted);
    if (rc != IDN2_OK || !owned) return std::nullopt;
    out = owned.get();
  }
  // Lower-cased after conversion, e.g. "Example.COM" becomes "example.com".
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Consumes the handle: it is edited in place and, on success, moved into the returned Address.
std::optional<Address> Finish(UrlHandle parts) {
  CURLU* u = parts.get();
  const CurlString scheme = GetPart(u, CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  std::string schemeText(scheme.get());
  for (char& c : schemeText) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (schemeText != "http" && schemeText != "https") return std::nullopt;

  // Credentials in an address are never sent to a server.
  for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_FRAGMENT}) {
    // Passing nullptr clears the part in libcurl; any failure rejects the whole address.
    if (curl_url_set(u, part, nullptr, 0) != CURLUE_OK) return std::nullopt;
  }

  const CurlString rawHost = GetPart(u, CURLUPART_HOST);
  // An empty host is rejected before libidn2 sees it.
  if (!rawHost || rawHost.get()[0] == '\0') return std::nullopt;
  std::optional<std::string> host = HostToAscii(rawHost.get());
  if (!host || host->empty()) return std::nullopt;
  // The handle is changed only when conversion altered the host, so the final URL carries the
  // ASCII form.
  if (*host != rawHost.get() && curl_url_set(u, CURLUPART_HOST, host->c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }

  if (const CurlString port = GetPart(u, CURLUPART_PORT)) {
    const std::string_view defaultPort = schemeText == "https" ? "443" : "80";
    if (port.get() == defaultPort && curl_url_set(u, CURLUPART_PORT, nullptr, 0) != CURLUE_OK) {
      return std::nullopt;
    }
  }

  // Read back after every edit, so url, host and parts describe the same address.
  const CurlString url = GetPart(u, CURLUPART_URL);
  if (!url) return std::nullopt;
  return Address{url.get(), std::move(schemeText), std::move(*host), std::move(parts)};
}

}  // namespace

std::string EncodeTarget(std::string_view target) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(target.size());
  for (size_t i = 0; i < target.size(); ++i) {
    const char c = target[i];
    // An escape needs two hex digits after '%'; a trailing "%4" or "%zz" fails this test and its
    // '%' becomes "%25". Other bytes are written in upper-case hex, e.g. a space as "%20".
    if (c == '%' && i + 2 < target.size() && IsHex(target[i + 1]) && IsHex(target[i + 2])) {
      out.append(target.substr(i, 3));
      i += 2;
    } else if (MayStandInTarget(c)) {
      out += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::optional<Address> ParseAbsoluteAddress(std::string_view text) {
  // Surrounding blanks are trimmed, Prepare demands a scheme, libcurl rejects what it cannot
  // parse, and Finish applies the http(s) and host rules.
  const std::optional<std::string> prepared = Prepare(TrimBlanks(text), true);
  if (!prepared) return std::nullopt;
  // curl_url may fail to allocate; a null handle then gives nullopt.
  UrlHandle parts(curl_url());
  if (!parts || curl_url_set(parts.get(), CURLUPART_URL, prepared->c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return Finish(std::move(parts));
}

std::optional<Address> ResolveAddress(const Address& base, std::string_view reference) {
  reference = TrimBlanks(reference);
  // A blank reference is refused, unlike "#frag", which Prepare turns into an empty string.
  if (reference.empty()) return std::nullopt;
  const std::optional<std::string> prepared = Prepare(reference, false);
  if (!prepared) return std::nullopt;
  // A copy of the base handle: setting a relative URL on it resolves against the base while the
  // base itself stays unchanged.
  UrlHandle parts(curl_url_dup(base.parts.get()));
  // A fragment alone ("#frag") is the same document: path and query stay (RFC 3986, 5.2.2),
  // where libcurl would take the empty rest as the path "/".
  if (prepared->empty()) {
    if (!parts) return std::nullopt;
    // The base's fields are copied along with the duplicated handle, so the result is the base
    // address itself.
    return Address{base.url, base.scheme, base.host, std::move(parts)};
  }
  if (!parts || curl_url_set(parts.get(), CURLUPART_URL, prepared->c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  return Finish(std::move(parts));
}

}  // namespace eplist::http::detail
