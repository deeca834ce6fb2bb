// A test PKI made at run time (tests/support/pki.py) and the loopback OCSP responder that
// serves it (tests/support/ocsp_responder.py), for the certificate tests and benchmarks.
#pragma once

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "certs/openssl_handles.h"
#include "support/process.h"
#include "support/responder_count.h"

namespace eplist::certs::test {

// A loopback port nothing answers on: bound, never listening, so connections are refused
// and no other process can take it while held.
class DeadPort {
 public:
  DeadPort() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot hold a loopback port");
    }
    port_ = ntohs(address.sin_port);
  }
  DeadPort(const DeadPort&) = delete;
  DeadPort& operator=(const DeadPort&) = delete;
  ~DeadPort() { close(fd_); }
  int port() const { return port_; }
  // From now on connections are taken (and wait, unanswered).
  void Listen() { listen(fd_, 8); }
  // Whether a connection arrived since Listen().
  bool HasPendingConnection() {
    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) | O_NONBLOCK);
    int client = accept(fd_, nullptr, nullptr);
    if (client < 0) return false;
    close(client);
    return true;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Responder first (its port goes into the certificates), then the PKI into its directory.
// In the --leaf / --ca arguments (see pki.py) "{dead}" stands for an http URL nobody answers.
class TestPki {
 public:
  // `responderOptions` go to ocsp_responder.py (e.g. "--delay-ms", "40").
  explicit TestPki(const std::vector<std::string>& arguments,
                   const std::vector<std::string>& responderOptions = {}) {
    std::vector<std::string> responder{EPLIST_TEST_PYTHON, EPLIST_TEST_SUPPORT "/ocsp_responder.py", "--dir",
                                       dir()};
    responder.insert(responder.end(), responderOptions.begin(), responderOptions.end());
    responder_ = std::make_unique<eplist::testing::ServerProcess>(responder);
    port_ = responder_->port();
    std::vector<std::string> argv{EPLIST_TEST_PYTHON, EPLIST_TEST_SUPPORT "/pki.py", dir(), "--base-url",
                                  Url("")};
    std::string dead = "http://127.0.0.1:" + std::to_string(deadPort_.port());
    for (std::string argument : arguments) {
      for (auto at = argument.find("{dead}"); at != std::string::npos; at = argument.find("{dead}")) {
        argument.replace(at, 6, dead);
      }
      argv.push_back(argument);
    }
    const eplist::testing::ProcessResult maker = eplist::testing::RunProcess(argv, "", {});
    if (maker.exitStatus != 0) throw std::runtime_error("pki.py failed: " + maker.err);
  }
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;
  ~TestPki() { responder_.reset(); }

  const std::string& dir() const { return dir_.path(); }
  std::string Path(const std::string& file) const { return dir() + "/" + file; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  X509Ptr Load(const std::string& name) const {
    std::unique_ptr<FILE, int (*)(FILE*)> file(fopen(Path(name + ".pem").c_str(), "r"), fclose);
    if (!file) throw std::runtime_error("no certificate " + name);
    X509Ptr cert(PEM_read_X509(file.get(), nullptr, nullptr, nullptr));
    if (!cert) throw std::runtime_error("bad certificate " + name);
    return cert;
  }

  // The DER answer the responder gives at `path` ("/ocsp", "/ocsp/stale", ...) about `leaf`
  // (issued by "intermediate"), without a nonce, written to a file of the PKI's folder.
  std::string AnswerFile(const std::string& path, const std::string& leaf) const {
    std::string file = Path("answer-" + leaf + "-" + path.substr(path.find_last_of('/') + 1) + ".der");
    eplist::testing::RunProcess(
        {"openssl", "ocsp", "-issuer", Path("intermediate.pem"), "-cert", Path(leaf + ".pem"), "-url",
         Url(path), "-respout", file, "-no_nonce", "-noverify"},
        "", {});
    if (eplist::testing::ReadFile(file).empty()) throw std::runtime_error("no answer from " + path);
    return file;
  }

  // The DER OCSP certificate id of `leaf` (issued by "intermediate"): the key its answers are
  // held under.
  std::string CertIdKey(const std::string& leaf) const {
    X509Ptr subject = Load(leaf);
    X509Ptr issuer = Load("intermediate");
    OcspCertIdPtr id(OCSP_cert_to_id(nullptr, subject.get(), issuer.get()));
    unsigned char* der = nullptr;
    const int size = id ? i2d_OCSP_CERTID(id.get(), &der) : 0;
    if (size <= 0) throw std::runtime_error("no certificate id for " + leaf);
    std::string key(reinterpret_cast<char*>(der), static_cast<std::size_t>(size));
    OPENSSL_free(der);
    return key;
  }

  // Requests the responder has served whose path starts with `prefix`.
  long Requests(const std::string& prefix = "") const {
    return eplist::testing::ResponderRequests(Url(""), prefix);
  }

 private:
  eplist::testing::TempDir dir_;
  DeadPort deadPort_;
  std::unique_ptr<eplist::testing::ServerProcess> responder_;
  int port_ = 0;
};

}  // namespace eplist::certs::test
