#include "e2e/services.h"

#include <stdexcept>

namespace eplist::e2e {

using testing::ProcessResult;
using testing::ReadFile;
using testing::RunProcess;
using testing::ServerProcess;
using testing::WriteFile;

namespace {

const char* const kServiceHosts[] = {"main.localhost", "intl.localhost", "m.intl.localhost", "list.localhost",
                                     "play.localhost"};

std::string Support(const std::string& file) { return std::string(EPLIST_TEST_SUPPORT) + "/" + file; }

}  // namespace

Services::Services() {
  const std::string dir = dir_.path();
  responder_ = std::make_unique<ServerProcess>(
      std::vector<std::string>{EPLIST_TEST_PYTHON, Support("ocsp_responder.py"), "--dir", dir});
  std::string leaf = "services,ocsp,issuers";
  for (const char* host : kServiceHosts) leaf += std::string(",dns=") + host;
  ProcessResult pki = RunProcess({EPLIST_TEST_PYTHON, Support("pki.py"), dir, "--base-url",
                                  "http://127.0.0.1:" + responder_->firstLine(), "--leaf", leaf},
                                 "", {});
  if (pki.exitStatus != 0) throw std::runtime_error("pki.py failed: " + pki.err);
  Script({});
  server_ = std::make_unique<ServerProcess>(std::vector<std::string>{
      EPLIST_TEST_PYTHON, Support("test_server.py"), "--script", dir + "/script.json", "--log", dir + "/requests.log",
      "--cert", dir + "/services.chain.pem", "--key", dir + "/services.key"});
  httpsPort_ = std::stoi(server_->firstLine());
}

void Services::Script(const std::map<std::string, std::map<std::string, Answer>>& answers) {
  std::string json = "{\"hosts\": {";
  bool firstHost = true;
  for (const auto& [host, routes] : answers) {
    json += (firstHost ? "" : ",") + JsonQuote(host) + ": {";
    firstHost = false;
    bool firstRoute = true;
    for (const auto& [target, answer] : routes) {
      json += (firstRoute ? "" : ",") + JsonQuote(target) + ": {\"status\": " + JsonQuote(answer.status) +
              ", \"body\": " + JsonQuote(answer.body) + ", \"headers\": [";
      firstRoute = false;
      for (std::size_t i = 0; i < answer.headers.size(); ++i)
        json += (i ? "," : "") + std::string("[") + JsonQuote(answer.headers[i].first) + "," +
                JsonQuote(answer.headers[i].second) + "]";
      json += "]}";
    }
    json += "}";
  }
  json += "}}";
  WriteFile(dir_.path() + "/script.json", json);
  WriteFile(dir_.path() + "/requests.log", "");
}

std::map<std::string, std::string> Services::Environment() const {
  const std::string port = ":" + Port();
  return {{"EPLIST_MAIN_SITE_HOST", "main.localhost"},
          {"EPLIST_INTL_SITE_HOST", "intl.localhost" + port},
          {"EPLIST_LIST_DATA_HOST", "list.localhost" + port},
          {"EPLIST_APP_KEY", "0123456789abcdef"},
          {"EPLIST_ACCOUNT", "123456789"},
          {"EPLIST_SESSION", "1234567890"},
          {"EPLIST_PLAY_INFO_HOST", "play.localhost" + port},
          {"EPLIST_DEVICE_GUID", "0123456789ABCDEF0123456789ABCDEF"},
          {"SSL_CERT_FILE", dir_.path() + "/root.pem"}};
}

ProcessResult Services::Run(const std::string& input, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {EPLIST_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, input, Environment());
}

std::vector<std::string> Services::Requests() const {
  const std::string log = ReadFile(dir_.path() + "/requests.log");
  std::vector<std::string> heads;
  std::size_t start = 0;
  for (std::size_t end; (end = log.find("\r\n\r\n", start)) != std::string::npos; start = end + 4)
    heads.push_back(log.substr(start, end + 4 - start));
  return heads;
}

std::string Services::Origin(const std::string& host) const { return "https://" + host + ":" + Port(); }

std::string JsonQuote(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string TargetOf(const std::string& head) {
  const std::size_t first = head.find(' ');
  const std::size_t second = head.find(' ', first + 1);
  return head.substr(first + 1, second - first - 1);
}

}  // namespace eplist::e2e
