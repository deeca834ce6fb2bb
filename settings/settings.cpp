/*
 * Reads the deployment settings from the environment and keeps the installed set for the whole
 * process. ReadFromEnvironment walks kVariables in order; each entry names a variable, the form
 * its messages state, a check, and the Settings member it fills. The first variable that is unset,
 * empty or fails its check throws SettingsError naming only the variable and form, never the
 * value. Install stores a set in the file's optional, and Current returns it, throwing
 * std::logic_error before any Install.
 */
#include "settings/settings.h"

#include <cstdlib>
#include <string_view>
#include <utility>

namespace eplist::settings {
namespace {

// Empty until Install; a second Install replaces the first set.
std::optional<Settings> installed;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLowerHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f'); }
bool IsUpperHex(char c) { return IsDigit(c) || (c >= 'A' && c <= 'F'); }
bool IsAlnum(char c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

template <typename Pred>
bool AllOf(std::string_view s, std::size_t length, Pred pred) {
  // The length is checked before any character, so a 15-character key fails at once, and an empty
  // string passes only a zero length.
  if (s.size() != length) return false;
  for (char c : s)
    if (!pred(c)) return false;
  return true;
}

// A DNS name or dotted IPv4 address, optionally with ":port". Labels are letters, digits
// and inner hyphens; nothing that could change what a request does (scheme, path, "@",
// query, fragment, blanks) gets through.
bool IsHost(std::string_view s) {
  std::string_view name = s;
  // Everything after the first ':' is the port, so a second ':' lands in the port and fails its
  // digit check; "host:8080" gives name "host" and port 8080.
  if (auto colon = s.find(':'); colon != std::string_view::npos) {
    std::string_view port = s.substr(colon + 1);
    name = s.substr(0, colon);
    // At most 5 digits keeps `value` below 100000, so it cannot overflow before the 1 to 65535
    // range check.
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
      if (!IsDigit(c)) return false;
      value = value * 10 + unsigned(c - '0');
    }
    if (value == 0 || value > 65535) return false;
  }
  // The length limit applies to the name without its port.
  if (name.empty() || name.size() > 253) return false;
  std::size_t start = 0;
  // A leading, trailing or doubled dot yields an empty label and fails: for "a." the second pass
  // starts at 2, finds no dot and takes the empty rest.
  while (start <= name.size()) {
    std::size_t dot = name.find('.', start);
    std::string_view label = name.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (label.empty() || label.size() > 63) return false;
    if (label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!IsAlnum(c) && c != '-') return false;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return true;
}

// The variable's name, the form quoted in messages, its check, and the Settings member it fills.
struct Variable {
  const char* name;
  const char* form;
  bool (*valid)(std::string_view);
  std::string Settings::*field;
};

// Read in this order, so the first bad variable in the list is the one reported.
const Variable kVariables[] = {
    {"EPLIST_MAIN_SITE_HOST", "a host name or IPv4 address, optionally with :port", IsHost,
     &Settings::mainSiteHost},
    {"EPLIST_INTL_SITE_HOST", "a host name or IPv4 address, optionally with :port", IsHost,
     &Settings::intlSiteHost},
    {"EPLIST_LIST_DATA_HOST", "a host name or IPv4 address, optionally with :port", IsHost,
     &Settings::listDataHost},
    {"EPLIST_APP_KEY", "16 lower-case hexadecimal digits",
     [](std::string_view s) { return AllOf(s, 16, IsLowerHex); }, &Settings::appKey},
    {"EPLIST_ACCOUNT", "9 decimal digits", [](std::string_view s) { return AllOf(s, 9, IsDigit); },
     &Settings::account},
    {"EPLIST_SESSION", "10 decimal digits", [](std::string_view s) { return AllOf(s, 10, IsDigit); },
     &Settings::session},
    {"EPLIST_PLAY_INFO_HOST", "a host name or IPv4 address, optionally with :port", IsHost,
     &Settings::playInfoHost},
    {"EPLIST_DEVICE_GUID", "32 upper-case hexadecimal digits",
     [](std::string_view s) { return AllOf(s, 32, IsUpperHex); }, &Settings::deviceGuid},
};

}  // namespace

Settings ReadFromEnvironment() {
  Settings result;
  for (const Variable& variable : kVariables) {
    const char* value = std::getenv(variable.name);
    // An empty value is reported as missing, not malformed.
    if (value == nullptr || *value == '\0')
      throw SettingsError(std::string("the setting ") + variable.name + " is missing; it must be " +
                          variable.form);
    if (!variable.valid(value))
      throw SettingsError(std::string("the setting ") + variable.name + " is malformed; it must be " +
                          variable.form);
    // Filled only after the check passes; a throw returns no partly filled result.
    result.*variable.field = value;
  }
  return result;
}

void Install(Settings settings) { installed = std::move(settings); }

const Settings& Current() {
  if (!installed) throw std::logic_error("deployment settings are not installed");
  return *installed;
}

}  // namespace eplist::settings
