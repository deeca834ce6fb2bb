// The console loop through the real binary, where no service needs to answer.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/process.h"

namespace eplist {
namespace {

using testing::ProcessResult;
using testing::RunProcess;

// The prompt the tool writes before it reads an address, already ended with CR LF. Every expected
// standard output in this file starts with it.
const std::string kPrompt = "请输入任意一集在线视频地址：\r\n";

// A complete set of well-formed settings. Because of the .localhost names and the ":1" ports, no
// request in these tests reaches a service that answers. The settings test copies this map and
// breaks one variable at a time.
std::map<std::string, std::string> Settings() {
  return {{"EPLIST_MAIN_SITE_HOST", "main.localhost"},
          {"EPLIST_INTL_SITE_HOST", "intl.localhost"},
          {"EPLIST_LIST_DATA_HOST", "list.localhost:1"},
          {"EPLIST_APP_KEY", "0123456789abcdef"},
          {"EPLIST_ACCOUNT", "123456789"},
          {"EPLIST_SESSION", "1234567890"},
          {"EPLIST_PLAY_INFO_HOST", "play.localhost:1"},
          {"EPLIST_DEVICE_GUID", "0123456789ABCDEF0123456789ABCDEF"}};
}

// Starts the built binary with `args` after its own path, `input` on standard input and `env` as
// its environment. The result holds the exit status and both captured outputs.
ProcessResult RunTool(const std::string& input, const std::map<std::string, std::string>& env = Settings(),
                      std::vector<std::string> args = {}) {
  std::vector<std::string> argv = {EPLIST_BINARY};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProcess(argv, input, env);
}

TEST(ConsoleLoop, EndOfInputEndsQuietlyAfterThePrompt) {
  ProcessResult r = RunTool("");
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, kPrompt);
  EXPECT_EQ(r.err, "");
}

// The shell redirects standard input from the root folder and then replaces itself with the
// binary. "$0" is the binary's path, passed as the first word after the script.
TEST(ConsoleLoop, AReadErrorOnStandardInputStopsTheToolWithItsReport) {
  // Standard input is a folder: reading it fails with EISDIR.
  std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" < /", EPLIST_BINARY};
  ProcessResult r = RunProcess(argv, "", Settings());
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, kPrompt);
  EXPECT_EQ(r.err.rfind("Unhandled Exception: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("Is a directory"), std::string::npos) << r.err;
}

TEST(ConsoleLoop, AFailureStopsTheToolWithItsReport) {
  // The empty line is the empty address: it takes the main-site road, whose download fails.
  ProcessResult r = RunTool("\nnever read\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, kPrompt + "\r\n") << "no further prompt after a failure";
  EXPECT_EQ(r.err.rfind("Unhandled Exception: ", 0), 0u) << r.err;
  // The report names the call frame in which the download failed. The next check confirms its last
  // two bytes are CR LF.
  EXPECT_NE(r.err.find("at Program.GetWebSource"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - 2), "\r\n");
}

TEST(ConsoleLoop, AnOverlongAddressIsReportedAsTooLong) {
  // Beyond what the address parser takes at all; any length past the limit goes the same way.
  const std::string address = "https://main.localhost/" + std::string(16 << 20, 'x');
  ProcessResult r = RunTool(address + "\n");
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, kPrompt + "\r\n");
  EXPECT_EQ(r.err.rfind("Unhandled Exception: eplist::http::HttpRequestError: The address is longer than the "
                        "limit of 64 KiB.\r\n",
                        0),
            0u)
      << r.err.substr(0, 300);
  // The report stays short, so no part of the 16 MiB address is echoed into it.
  EXPECT_LT(r.err.size(), 300u);
}

TEST(ConsoleLoop, ArgumentIsTakenAfterThePromptAndStandardInputIsNotRead) {
  // The ftp address given as the first argument fails after the single prompt. If standard input
  // had been read too, the intl address on it would have added more output.
  ProcessResult r =
      RunTool("https://intl.localhost/never\n", Settings(), {"ftp://main.localhost/x", "ignored"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, kPrompt + "\r\n");
  EXPECT_NE(r.err.find("Unhandled Exception: "), std::string::npos);
}

struct SettingCase {
  const char* variable;
  const char* value;  // nullptr: missing
};

// Each case breaks one setting. The tool must then exit with status 2 before writing anything and
// name the variable. It must also leave out the bad value and the good deployment values: each
// holds "secret", "SECRET" or a digit run starting with 1234567, which the three searches catch.
TEST(Settings, AMissingOrMalformedSettingIsNamedWithoutItsValue) {
  const SettingCase cases[] = {
      {"EPLIST_MAIN_SITE_HOST", nullptr},
      {"EPLIST_INTL_SITE_HOST", "https://secret.example"},
      {"EPLIST_LIST_DATA_HOST", "secret.localhost/path"},
      {"EPLIST_PLAY_INFO_HOST", "user@secret.localhost"},
      {"EPLIST_APP_KEY", "SECRETSECRETSECR"},
      {"EPLIST_ACCOUNT", "12345678"},
      {"EPLIST_SESSION", "12345678901"},
      {"EPLIST_DEVICE_GUID", "secretsecretsecretsecretsecretse"},
      {"EPLIST_MAIN_SITE_HOST", "secret.localhost:99999"},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.variable);
    auto env = Settings();
    if (c.value)
      env[c.variable] = c.value;
    else
      env.erase(c.variable);
    ProcessResult r = RunTool("https://main.localhost/x\n", env);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_EQ(r.out, "") << "nothing before the settings are good";
    EXPECT_NE(r.err.find(c.variable), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("secret"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("SECRET"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("1234567"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace eplist
