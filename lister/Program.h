// The episode lister: the console loop, the server-certificate check, the three roads
// from an episode address to its series' episode list, and their text helpers.
#pragma once

#include <openssl/x509.h>

#include <optional>
#include <string>
#include <vector>

#include "http/web_client.h"
#include "lister/EpisodeMap.h"

namespace eplist {

class Program {
 public:
  Program() = default;

  // Serves one address after another; ends the process (status 0 after an address given
  // as an argument or at the end of standard input, 1 on a failure).
  [[noreturn]] static void Main(const std::vector<std::string>& args);

  // The process-wide server-certificate validation hook.
  static bool CertificateValidationCallback(const http::RequestInfo& sender, X509* certificate,
                                            STACK_OF(X509) * chain, http::SslPolicyErrors sslPolicyErrors);

  static EpisodeMap GetVoraQuanji(const std::string& url);
  static std::string GetQueryString(const std::string& name, const std::string& url);
  static std::vector<std::string> GetJsonStrtx(const std::string& ArrayStr);
  static std::optional<std::string> GetVoraListId(const std::string& vid);

 private:
  friend class ProgramTestPeer;

  static std::string GetWebSource(const std::string& url, const std::string& headers = "",
                                  int TimeOut = 60000);
  static void PlayInfoRoute(const std::string& url, EpisodeMap& map);
  static void CoverRoute(const std::string& url, EpisodeMap& map);
  static void MobilePageRoute(const std::string& url, EpisodeMap& map);
};

}  // namespace eplist
