// Deployment settings: service hosts and credential-like values, taken from the
// environment once at start. Values never appear in any output or failure description.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace eplist::settings {

struct Settings {
  std::string mainSiteHost;  // EPLIST_MAIN_SITE_HOST
  std::string intlSiteHost;  // EPLIST_INTL_SITE_HOST
  std::string listDataHost;  // EPLIST_LIST_DATA_HOST
  std::string appKey;        // EPLIST_APP_KEY
  std::string account;       // EPLIST_ACCOUNT
  std::string session;       // EPLIST_SESSION
  std::string playInfoHost;  // EPLIST_PLAY_INFO_HOST
  std::string deviceGuid;    // EPLIST_DEVICE_GUID
};

// A missing or malformed setting; the message names the variable and the form it needs,
// never the value.
class SettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads and checks every variable. Throws SettingsError.
Settings ReadFromEnvironment();

// The settings in force for the process: installed once by the entry point (tests install
// their own). Current() throws std::logic_error before Install.
void Install(Settings settings);
const Settings& Current();

}  // namespace eplist::settings
