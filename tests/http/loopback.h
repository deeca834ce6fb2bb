// Real servers on 127.0.0.1 for the HTTP client's tests: the scripted origin server, a
// forward proxy, and a test PKI, all made and torn down by the test itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/json_quote.h"
#include "support/process.h"

namespace eplist::http::testing {

using eplist::testing::JsonQuote;
using eplist::testing::TempDir;

struct LoggedRequest {
  std::string requestLine;
  std::vector<std::string> headers;  // "Name: value", in the order received
};

std::vector<LoggedRequest> ReadRequestLog(const std::string& path);

// One route of the server's script, as a JSON object.
std::string Route(std::string_view status,
                  const std::vector<std::pair<std::string, std::string>>& headers = {},
                  std::string_view body = "", std::string_view extra = "");

struct TlsFiles {
  std::string certificate;
  std::string key;
};

class TestServer {
 public:
  explicit TestServer(const TempDir& dir, std::optional<TlsFiles> tls = std::nullopt);
  int port() const { return port_; }
  // "scheme://host:port" + pathAndQuery
  std::string Url(std::string_view pathAndQuery, std::string_view host = "127.0.0.1") const;
  // `routes` is the body of the "routes" object: "\"/a\": {...}, ...".
  void SetRoutes(const std::string& routes);
  std::vector<LoggedRequest> Requests() const { return ReadRequestLog(log_); }

 private:
  std::string script_;
  std::string log_;
  bool tls_;
  std::optional<eplist::testing::ServerProcess> process_;
  int port_ = 0;
};

class TestProxy {
 public:
  explicit TestProxy(const TempDir& dir, std::optional<std::string> credentials = std::nullopt);
  int port() const { return port_; }
  std::vector<LoggedRequest> Requests() const { return ReadRequestLog(log_); }

 private:
  std::string log_;
  std::optional<eplist::testing::ServerProcess> process_;
  int port_ = 0;
};

// Made once per process; lives until exit.
struct TestPki {
  std::string root;
  TlsFiles leaf;
  std::string rogueRoot;
  TlsFiles rogueLeaf;
  static const TestPki& Get();
};

// A port on 127.0.0.1 that nothing listens on.
int UnusedPort();

// The HttpRequestError message of `fetch`, or a marker saying what else happened.
std::string FailureOf(const std::function<void()>& fetch);

}  // namespace eplist::http::testing
