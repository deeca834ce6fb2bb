#include "http/web_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <utility>

#include "http/address.h"
#include "http/curl_handles.h"
#include "http/proxy_settings.h"
#include "http/tls_verify.h"
#include "text/text.h"

namespace eplist::http {
namespace {

using detail::Address;
using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 50;
constexpr size_t kMaxHeadBytes = 64 * 1024;
constexpr unsigned long long kMaxBodyLength = 2147483647;
// A declared length reserves the body at once, so that it is never copied to grow (and its
// pages are touched once); up to this much, since the length is the server's word.
constexpr unsigned long long kMaxBodyReserve = 64ULL << 20;
constexpr char kTimedOut[] = "The operation has timed out.";
constexpr char kLengthLimit[] = "The message length limit was exceeded";
constexpr char kHeadLimit[] = "The response headers exceed the limit of 64 KiB.";
// Far below what libcurl holds for one request (1 MiB, the Host header included), so a
// request never fails for its size, and far above what any server takes.
constexpr size_t kMaxAddressBytes = 64 * 1024;
constexpr char kAddressTooLong[] = "The address is longer than the limit of 64 KiB.";
constexpr char kRedirectTooLong[] = "The redirect address is longer than the limit of 64 KiB.";

thread_local std::optional<Clock::time_point> tFetchDeadline;

// Restores the outer deadline: a revocation fetch may run inside another fetch's handshake.
class DeadlineScope {
 public:
  explicit DeadlineScope(Clock::time_point deadline) : previous_(tFetchDeadline) {
    tFetchDeadline = deadline;
  }
  ~DeadlineScope() { tFetchDeadline = previous_; }
  DeadlineScope(const DeadlineScope&) = delete;
  DeadlineScope& operator=(const DeadlineScope&) = delete;

 private:
  std::optional<Clock::time_point> previous_;
};

void InitLibcurlOnce() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) throw HttpRequestError("The HTTP client could not be initialised.");
}

std::string_view StandardReason(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request-URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return {};
  }
}

// `reason` is the status line's own, as it came (Latin-1), or empty.
[[noreturn]] void ThrowStatus(long status, std::string_view reason) {
  const std::string shown(reason.empty() ? StandardReason(status) : text::CleanLatin1ServerText(reason));
  std::string message = "The remote server returned an error: (" + std::to_string(status) + ")";
  if (!shown.empty()) message += " " + shown;
  message += ".";
  throw HttpRequestError(message);
}

[[noreturn]] void ThrowCertificateRejected(const detail::TlsHopContext& tls) {
  try {
    if (tls.hookError) std::rethrow_exception(tls.hookError);
    throw AuthenticationError("The remote certificate is invalid according to the validation procedure.");
  } catch (...) {
    std::throw_with_nested(
        HttpRequestError("The SSL connection could not be established, see inner exception."));
  }
}

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return LowerAscii(x) == LowerAscii(y); });
}

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

void Append(detail::HeaderList& list, const std::string& line) {
  curl_slist* head = curl_slist_append(list.get(), line.c_str());
  if (head == nullptr) throw std::bad_alloc();
  (void)list.release();
  list.reset(head);
}

detail::HeaderList BuildHeaders(std::string_view headerLine) {
  detail::HeaderList list;
  Append(list, "Accept:");  // removes libcurl's default "Accept: */*"
  bool callerSetsConnection = false;
  if (!headerLine.empty()) {
    const size_t colon = headerLine.find(':');
    if (colon == std::string_view::npos) throw std::invalid_argument("The header line has no ':'.");
    const std::string_view name = Trim(headerLine.substr(0, colon));
    const std::string_view value = Trim(headerLine.substr(colon + 1));
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsTokenChar)) {
      throw std::invalid_argument("The header line does not start with a header name.");
    }
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
      throw std::invalid_argument("The header value holds a line break.");
    }
    callerSetsConnection = EqualsIgnoreCase(name, "Connection");
    // libcurl reads "Name:" as "remove Name"; "Name;" sends it with an empty value.
    Append(list, value.empty() ? std::string(name) + ";" : std::string(name) + ": " + std::string(value));
  }
  if (!callerSetsConnection) Append(list, "Connection: Keep-Alive");
  return list;
}

// One request/response exchange, for one address of the redirect chain.
struct Hop {
  enum class End { Open, Redirect, Status, Failed };

  const Address* address = nullptr;
  int redirectsSoFar = 0;
  bool proxyMayAskCredentials = false;  // libcurl answers a proxy's 407 itself
  std::string* body = nullptr;

  // The response head being read.
  bool inHead = false;
  long status = 0;
  std::string reason;
  size_t headBytes = 0;
  std::optional<std::string> location;
  bool lengthTooLarge = false;
  unsigned long long declaredLength = 0;  // 0 when none was declared

  bool finalHeaders = false;  // the final response's head is in: the time limit no longer applies
  End end = End::Open;
  std::optional<Address> next;
  std::string failure;
  std::exception_ptr callbackError;
  detail::TlsHopContext tls;
};

bool IsFollowedStatus(long status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void StartHead(Hop& hop, std::string_view line) {
  hop.inHead = true;
  hop.status = 0;
  hop.reason.clear();
  hop.headBytes = 0;
  hop.location.reset();
  hop.lengthTooLarge = false;
  hop.declaredLength = 0;
  // "HTTP/1.1 404 Not Found"; libcurl has already checked the shape.
  line = Trim(line);
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return;
  const std::string_view rest = line.substr(space + 1);
  size_t digits = 0;
  while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
    hop.status = hop.status * 10 + (rest[digits] - '0');
    ++digits;
  }
  // Latin-1, one character a byte: one more than a message shows is enough to know it is cut.
  hop.reason = Trim(rest.substr(digits)).substr(0, text::kServerTextLimit + 1);
}

void ReadHeader(Hop& hop, std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string_view name = Trim(line.substr(0, colon));
  const std::string_view value = Trim(line.substr(colon + 1));
  if (EqualsIgnoreCase(name, "Location")) {
    hop.location = std::string(value);
  } else if (EqualsIgnoreCase(name, "Content-Length")) {
    if (!value.empty() &&
        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      const std::string_view significant = value.substr(std::min(value.find_first_not_of('0'), value.size()));
      const unsigned long long length =
          significant.empty() || significant.size() > 10 ? 0 : std::stoull(std::string(significant));
      hop.lengthTooLarge = hop.lengthTooLarge || significant.size() > 10 || length > kMaxBodyLength;
      hop.declaredLength = length;
    }
  }
}

// At the blank line ending a response head: true lets the transfer go on.
bool EndHead(Hop& hop) {
  hop.inHead = false;
  if (hop.status >= 100 && hop.status < 200) return true;  // interim; the real head follows
  if (hop.status == 407 && hop.proxyMayAskCredentials) return true;
  if (IsFollowedStatus(hop.status) && hop.location && hop.redirectsSoFar < kMaxRedirects) {
    std::optional<Address> next = detail::ResolveAddress(*hop.address, *hop.location);
    if (next && !(hop.address->scheme == "https" && next->scheme != "https")) {
      if (next->url.size() > kMaxAddressBytes) {
        hop.end = Hop::End::Failed;
        hop.failure = kRedirectTooLong;
        return false;
      }
      hop.next = std::move(next);
      hop.end = Hop::End::Redirect;
      return false;  // the body of a redirect is not wanted
    }
  }
  if (hop.status < 200 || hop.status > 299) {
    hop.end = Hop::End::Status;
    return false;
  }
  if (hop.lengthTooLarge) {
    hop.end = Hop::End::Failed;
    hop.failure = kLengthLimit;
    return false;
  }
  hop.finalHeaders = true;
  if (hop.declaredLength > hop.body->capacity())
    hop.body->reserve(static_cast<size_t>(std::min(hop.declaredLength, kMaxBodyReserve)));
  return true;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t length = size * count;
  try {
    const std::string_view line(data, length);
    // After the final head come only the trailers of a chunked body: libcurl keeps them
    // all, so they count against the head's limit.
    if (!hop.finalHeaders) {
      if (!hop.inHead) {
        StartHead(hop, line);
      } else if (line == "\r\n" || line == "\n") {
        return EndHead(hop) ? length : 0;
      } else {
        ReadHeader(hop, line);
      }
    }
    hop.headBytes += length;
    if (hop.headBytes > kMaxHeadBytes) {
      hop.end = Hop::End::Failed;
      hop.failure = kHeadLimit;
      return 0;
    }
    return length;
  } catch (...) {
    hop.callbackError = std::current_exception();
    return 0;
  }
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& hop = *static_cast<Hop*>(user);
  const size_t length = size * count;
  if (!hop.finalHeaders) return length;  // the body of a 407 that libcurl answers
  if (hop.body->size() + length > kMaxBodyLength) {
    hop.end = Hop::End::Failed;
    hop.failure = kLengthLimit;
    return 0;
  }
  try {
    hop.body->append(data, length);
    return length;
  } catch (...) {
    hop.callbackError = std::current_exception();
    return 0;
  }
}

bool IsLibcurlSizeLimit(CURLcode result) {
#if LIBCURL_VERSION_NUM >= 0x080600
  if (result == CURLE_TOO_LARGE) return true;  // the code that later versions give
#endif
  return result == CURLE_OUT_OF_MEMORY;
}

// Keeps the easy handle in the multi handle for the scope; it must leave before cleanup.
class Attachment {
 public:
  Attachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    if (curl_multi_add_handle(multi, easy) != CURLM_OK)
      throw HttpRequestError("The request could not be started.");
  }
  ~Attachment() { curl_multi_remove_handle(multi_, easy_); }
  Attachment(const Attachment&) = delete;
  Attachment& operator=(const Attachment&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
};

long RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<long>(std::max<decltype(left)>(left, 0));
}

void Configure(CURL* easy, Hop& hop, curl_slist* headers, Clock::time_point deadline) {
  const Address& address = *hop.address;
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) {
    ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK;
  };
  set(CURLOPT_URL, address.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);  // redirects are ours: https never steps down, 50 at most
  set(CURLOPT_HTTPGET, 1L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));  // the caller's header is not the proxy's
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_HTTP_CONTENT_DECODING, 0L);
  set(CURLOPT_HEADERFUNCTION, &OnHeader);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&hop));
  set(CURLOPT_WRITEFUNCTION, &OnBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&hop));
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, std::max(RemainingMs(deadline), 1L));
  // The certificate verdict is ours (ConfigureSslContext); libcurl must still abort on a refusal.
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 0L);
  set(CURLOPT_SSL_SESSIONID_CACHE, 0L);  // a resumed session would skip the check
  // The trusted roots come from the process-wide store that ConfigureSslContext installs;
  // without these libcurl would load its own bundle on every connection, only to drop it.
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_SSL_CTX_FUNCTION, &detail::ConfigureSslContext);
  set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(&hop.tls));
  // Fail-closed: no request crosses an https connection the check has not accepted.
  set(CURLOPT_PREREQFUNCTION, &detail::RefuseUncheckedConnection);
  set(CURLOPT_PREREQDATA, static_cast<void*>(&hop.tls));
  if (!ok) throw HttpRequestError("The request could not be configured.");

  const bool proxyHasCredentials = ApplyProxySettings(easy, address.scheme, address.host);
  hop.proxyMayAskCredentials = proxyHasCredentials && address.scheme == "http";
}

// Runs one hop to its end; returns normally for a 2xx (body in *hop.body) or a redirect.
void RunHop(CURLM* multi, Hop& hop, curl_slist* headers, Clock::time_point deadline) {
  const detail::EasyHandle easy(curl_easy_init());
  if (!easy) throw HttpRequestError("The request could not be created.");
  Configure(easy.get(), hop, headers, deadline);
  const Attachment attachment(multi, easy.get());

  CURLcode result = CURLE_OK;
  for (bool done = false; !done;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) throw HttpRequestError("The request failed.");
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy.get()) {
        result = message->data.result;
        done = true;
      }
    }
    if (done) break;
    int waitMs = 1000;
    if (!hop.finalHeaders) {
      const long left = RemainingMs(deadline);
      if (left <= 0) throw HttpRequestError(kTimedOut);
      waitMs = static_cast<int>(std::min(left, 1000L));
    }
    if (curl_multi_poll(multi, nullptr, 0, waitMs, nullptr) != CURLM_OK)
      throw HttpRequestError("The request failed.");
  }

  if (hop.callbackError) {
    try {
      std::rethrow_exception(hop.callbackError);
    } catch (...) {
      std::throw_with_nested(HttpRequestError("The response could not be read."));
    }
  }
  switch (hop.end) {
    case Hop::End::Redirect:
      return;
    case Hop::End::Status:
      ThrowStatus(hop.status, hop.reason);
    case Hop::End::Failed:
      throw HttpRequestError(hop.failure);
    case Hop::End::Open:
      break;
  }
  if (hop.tls.rejected) ThrowCertificateRejected(hop.tls);
  if (result == CURLE_OK) {
    if (hop.finalHeaders) return;
    if (hop.status != 0) ThrowStatus(hop.status, hop.reason);  // e.g. a 407 libcurl gave up on
    throw HttpRequestError("The server returned no response.");
  }
  if (!hop.finalHeaders && result == CURLE_OPERATION_TIMEDOUT) throw HttpRequestError(kTimedOut);
  // libcurl refuses a response line longer than it holds (100 KB) as if memory had run out;
  // such a line is over our limit for the whole head.
  long requestBytes = 0;
  if (!hop.finalHeaders && IsLibcurlSizeLimit(result) &&
      curl_easy_getinfo(easy.get(), CURLINFO_REQUEST_SIZE, &requestBytes) == CURLE_OK && requestBytes > 0) {
    throw HttpRequestError(kHeadLimit);
  }
  long connectCode = 0;
  if (curl_easy_getinfo(easy.get(), CURLINFO_HTTP_CONNECTCODE, &connectCode) == CURLE_OK &&
      connectCode >= 300) {
    ThrowStatus(connectCode, {});  // the proxy refused the tunnel
  }
  // curl_easy_strerror, not the error buffer: that one names hosts.
  throw HttpRequestError(std::string("The request failed: ") + curl_easy_strerror(result) + ".");
}

}  // namespace

std::string Get(std::string_view url, std::string_view headerLine, int timeoutMs) {
  if (timeoutMs <= 0) throw std::invalid_argument("The time limit must be positive.");
  const detail::HeaderList headers = BuildHeaders(headerLine);
  // Before parsing too: the parser refuses text beyond its own limit as malformed.
  if (url.size() > kMaxAddressBytes) throw HttpRequestError(kAddressTooLong);
  std::optional<Address> address = detail::ParseAbsoluteAddress(url);
  if (!address) throw HttpRequestError("Only absolute http:// and https:// addresses can be fetched.");
  if (address->url.size() > kMaxAddressBytes) throw HttpRequestError(kAddressTooLong);

  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  const DeadlineScope deadlineScope(deadline);
  InitLibcurlOnce();
  const detail::MultiHandle multi(curl_multi_init());
  if (!multi) throw HttpRequestError("The HTTP client could not be created.");

  std::string body;
  Address current = std::move(*address);
  for (int redirects = 0;; ++redirects) {
    Hop hop;
    hop.address = &current;
    hop.redirectsSoFar = redirects;
    hop.body = &body;
    hop.tls.host = current.host;
    hop.tls.https = current.scheme == "https";
    RunHop(multi.get(), hop, headers.get(), deadline);
    if (hop.end != Hop::End::Redirect) return body;
    current = std::move(*hop.next);
  }
}

std::optional<std::chrono::steady_clock::time_point> CurrentFetchDeadline() { return tFetchDeadline; }

}  // namespace eplist::http
