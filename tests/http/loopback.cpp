#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "http/web_client.h"

namespace eplist::http::testing {
namespace {

// The server reads its script again for every request: it must never see half of one.
void WriteFileAtomically(const std::string& path, const std::string& content) {
  static std::atomic<int> counter{0};
  const std::string temporary = path + ".tmp" + std::to_string(counter++);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + temporary);
  }
  std::filesystem::rename(temporary, path);
}

std::string Support(std::string_view file) {
  return std::string(EPLIST_TEST_SUPPORT) + "/" + std::string(file);
}

}  // namespace

std::vector<LoggedRequest> ReadRequestLog(const std::string& path) {
  const std::string raw = eplist::testing::ReadFile(path);
  std::vector<LoggedRequest> requests;
  size_t start = 0;
  while (start < raw.size()) {
    const size_t end = raw.find("\r\n\r\n", start);
    if (end == std::string::npos) break;
    const std::string head = raw.substr(start, end - start);
    LoggedRequest request;
    size_t lineStart = 0;
    bool first = true;
    while (lineStart <= head.size()) {
      size_t lineEnd = head.find("\r\n", lineStart);
      if (lineEnd == std::string::npos) lineEnd = head.size();
      std::string line = head.substr(lineStart, lineEnd - lineStart);
      if (first) {
        request.requestLine = std::move(line);
        first = false;
      } else {
        request.headers.push_back(std::move(line));
      }
      lineStart = lineEnd + 2;
    }
    requests.push_back(std::move(request));
    start = end + 4;
  }
  return requests;
}

std::string Route(std::string_view status, const std::vector<std::pair<std::string, std::string>>& headers,
                  std::string_view body, std::string_view extra) {
  std::string json = "{\"status\": " + JsonQuote(status) + ", \"headers\": [";
  for (size_t i = 0; i < headers.size(); ++i) {
    json += i ? ", [" : "[";
    json += JsonQuote(headers[i].first) + ", " + JsonQuote(headers[i].second) + "]";
  }
  json += "], \"body\": " + JsonQuote(body);
  if (!extra.empty()) json += ", " + std::string(extra);
  return json + "}";
}

TestServer::TestServer(const TempDir& dir, std::optional<TlsFiles> tls) {
  static std::atomic<int> counter{0};
  const std::string stem = dir.path() + "/server" + std::to_string(counter++);
  script_ = stem + ".json";
  log_ = stem + ".log";
  tls_ = tls.has_value();
  WriteFileAtomically(script_, "{\"routes\": {}}");
  std::vector<std::string> argv{
      EPLIST_TEST_PYTHON, Support("test_server.py"), "--script", script_, "--log", log_};
  if (tls) {
    argv.insert(argv.end(), {"--cert", tls->certificate, "--key", tls->key});
  }
  port_ = process_.emplace(argv).port();
}

std::string TestServer::Url(std::string_view pathAndQuery, std::string_view host) const {
  return std::string(tls_ ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port()) +
         std::string(pathAndQuery);
}

void TestServer::SetRoutes(const std::string& routes) {
  WriteFileAtomically(script_, "{\"routes\": {" + routes + "}}");
}

TestProxy::TestProxy(const TempDir& dir, std::optional<std::string> credentials) {
  static std::atomic<int> counter{0};
  log_ = dir.path() + "/proxy" + std::to_string(counter++) + ".log";
  std::vector<std::string> argv{EPLIST_TEST_PYTHON, Support("test_proxy.py"), "--log", log_};
  if (credentials) argv.insert(argv.end(), {"--auth", *credentials});
  port_ = process_.emplace(argv).port();
}

const TestPki& TestPki::Get() {
  static const TempDir dir;
  static const TestPki pki = [] {
    const eplist::testing::ProcessResult made =
        eplist::testing::RunProcess({EPLIST_TEST_PYTHON, Support("http_test_pki.py"), dir.path()}, "", {});
    if (made.exitStatus != 0) throw std::runtime_error("cannot make the test PKI: " + made.err);
    const std::string d = dir.path() + "/";
    return TestPki{d + "root.pem",
                   {d + "leaf.pem", d + "leaf.key"},
                   d + "rogue_root.pem",
                   {d + "rogue_leaf.pem", d + "rogue_leaf.key"}};
  }();
  return pki;
}

int UnusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

std::string FailureOf(const std::function<void()>& fetch) {
  try {
    fetch();
    return "<no error>";
  } catch (const HttpRequestError& e) {
    return e.what();
  } catch (const std::exception& e) {
    return std::string("<other: ") + e.what() + ">";
  }
}

}  // namespace eplist::http::testing
