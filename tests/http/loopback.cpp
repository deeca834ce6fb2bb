#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace eplist::http::testing {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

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

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "eplist-http-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  std::string line;
  pollfd pfd{fds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&pfd, 1, 20000) > 0) {
    char buffer[64];
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error("no port from " + argv[1]);
  }
}

ChildProcess::~ChildProcess() {
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

std::vector<LoggedRequest> ReadRequestLog(const std::string& path) {
  const std::string raw = ReadFile(path);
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

std::string Quote(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;  // UTF-8 passes through
    }
  }
  return out + "\"";
}

std::string Route(std::string_view status, const std::vector<std::pair<std::string, std::string>>& headers,
                  std::string_view body, std::string_view extra) {
  std::string json = "{\"status\": " + Quote(status) + ", \"headers\": [";
  for (size_t i = 0; i < headers.size(); ++i) {
    if (i) json += ", ";
    json += "[" + Quote(headers[i].first) + ", " + Quote(headers[i].second) + "]";
  }
  json += "], \"body\": " + Quote(body);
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
  process_.emplace(argv);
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
  process_.emplace(argv);
}

const TestPki& TestPki::Get() {
  static const TempDir dir;
  static const TestPki pki = [] {
    const std::string command =
        std::string(EPLIST_TEST_PYTHON) + " " + Support("http_test_pki.py") + " " + dir.path();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot make the test PKI");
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

}  // namespace eplist::http::testing
