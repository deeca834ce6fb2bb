#include "http/proxy_settings.h"
namespace eplist::http { void ApplyProxySettings(CURL*, std::string_view, std::string_view) {} }  // stub
