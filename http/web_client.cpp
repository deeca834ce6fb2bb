#include "http/web_client.h"
namespace eplist::http {  // stub
void SetServerCertificateValidationCallback(CertificateValidationHook) {}
std::string Get(std::string_view, std::string_view, int) { throw HttpRequestError("not built yet"); }
std::optional<std::chrono::steady_clock::time_point> CurrentFetchDeadline() { return std::nullopt; }
}
