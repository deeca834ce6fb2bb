// Loopback stand-ins for every service the tool speaks to: a test PKI with an OCSP
// responder, one HTTPS server for all service hosts (routed by Host), made once per test
// binary, and a way to run the tool against them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/process.h"

namespace eplist::e2e {

// One scripted answer of the test server.
struct Answer {
  std::string status = "200 OK";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class Services {
 public:
  Services();

  // Replaces the scripted answers: host (without port) -> target or path -> answer.
  void Script(const std::map<std::string, std::map<std::string, Answer>>& answers);

  // Runs the tool with `input` on standard input and optional arguments; `overrides` replace
  // variables of Environment().
  testing::ProcessResult Run(const std::string& input, const std::vector<std::string>& args = {},
                             const std::map<std::string, std::string>& overrides = {});

  // The request heads received since the last Script(), in order.
  std::vector<std::string> Requests() const;

  // "https://<host>:<port>" of the HTTPS server.
  std::string Origin(const std::string& host) const;
  std::string Port() const { return std::to_string(httpsPort_); }
  // The tool's environment: the settings, the test root, and the test's own cache folder
  // ($XDG_CACHE_HOME of the test when set, else one of these services).
  std::map<std::string, std::string> Environment() const;
  // The revocation requests (OCSP, CRL, issuer certificates) the responder has served.
  long RevocationRequests() const;
  std::string Directory() const { return dir_.path(); }

 private:
  testing::TempDir dir_;
  std::unique_ptr<testing::ServerProcess> responder_;
  std::unique_ptr<testing::ServerProcess> server_;
  int httpsPort_ = 0;
};

// The target of a request head ("GET <target> HTTP/1.1").
std::string TargetOf(const std::string& head);

}  // namespace eplist::e2e
