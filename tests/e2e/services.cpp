#include "e2e/services.h"

#include <cstdlib>
#include <stdexcept>

#include "support/json_quote.h"
#include "support/responder_count.h"

namespace eplist::e2e {

using testing::JsonQuote;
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
  for (const char* host : kServiceHosts) leaf.append(",dns=").append(host);
  ProcessResult pki = RunProcess({EPLIST_TEST_PYTHON, Support("pki.py"), dir, "--base-url",
                                  "http://127.0.0.1:" + responder_->firstLine(), "--leaf", leaf},
                                 "", {});
  if (pki.exitStatus != 0) throw std::runtime_error("pki.py failed: " + pki.err);
  Script({});
  server_ = std::make_unique<ServerProcess>(std::vector<std::string>{
      EPLIST_TEST_PYTHON, Support("test_server.py"), "--script", dir + "/script.json", "--log",
      dir + "/requests.log", "--cert", dir + "/services.chain.pem", "--key", dir + "/services.key"});
  httpsPort_ = std::stoi(server_->firstLine());
}

void Services::Script(const std::map<std::string, std::map<std::string, Answer>>& answers) {
  // Built with appends only: GCC 12 warns falsely on literal + string chains at -O3.
  std::string json = "{\"hosts\": {";
  const char* hostSeparator = "";
  for (const auto& [host, routes] : answers) {
    json.append(hostSeparator).append(JsonQuote(host)).append(": {");
    hostSeparator = ",";
    const char* routeSeparator = "";
    for (const auto& [target, answer] : routes) {
      json.append(routeSeparator)
          .append(JsonQuote(target))
          .append(": {\"status\": ")
          .append(JsonQuote(answer.status));
      json.append(", \"body\": ").append(JsonQuote(answer.body)).append(", \"headers\": [");
      routeSeparator = ",";
      const char* headerSeparator = "";
      for (const auto& [name, value] : answer.headers) {
        json.append(headerSeparator)
            .append("[")
            .append(JsonQuote(name))
            .append(",")
            .append(JsonQuote(value))
            .append("]");
        headerSeparator = ",";
      }
      json.append("]}");
    }
    json.append("}");
  }
  json.append("}}");
  WriteFile(dir_.path() + "/script.json", json);
  WriteFile(dir_.path() + "/requests.log", "");
}

std::map<std::string, std::string> Services::Environment() const {
  const auto withPort = [this](const char* host) { return std::string(host).append(":").append(Port()); };
  return {{"EPLIST_MAIN_SITE_HOST", "main.localhost"},
          {"EPLIST_INTL_SITE_HOST", withPort("intl.localhost")},
          {"EPLIST_LIST_DATA_HOST", withPort("list.localhost")},
          {"EPLIST_APP_KEY", "0123456789abcdef"},
          {"EPLIST_ACCOUNT", "123456789"},
          {"EPLIST_SESSION", "1234567890"},
          {"EPLIST_PLAY_INFO_HOST", withPort("play.localhost")},
          {"EPLIST_DEVICE_GUID", "0123456789ABCDEF0123456789ABCDEF"},
          {"SSL_CERT_FILE", dir_.path() + "/root.pem"},
          {"XDG_CACHE_HOME",
           std::getenv("XDG_CACHE_HOME") ? std::getenv("XDG_CACHE_HOME") : dir_.path() + "/cache"}};
}

long Services::RevocationRequests() const {
  return testing::ResponderRequests("http://127.0.0.1:" + responder_->firstLine());
}

ProcessResult Services::Run(const std::string& input, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> argv = {EPLIST_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  std::map<std::string, std::string> environment = Environment();
  for (const auto& [name, value] : overrides) environment[name] = value;
  return RunProcess(argv, input, environment);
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

std::string TargetOf(const std::string& head) {
  const std::size_t first = head.find(' ');
  const std::size_t second = head.find(' ', first + 1);
  return head.substr(first + 1, second - first - 1);
}

}  // namespace eplist::e2e
