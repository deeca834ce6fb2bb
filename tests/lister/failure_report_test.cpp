/*
 * Tests DescribeUnhandled. It turns an exception into a report starting "Unhandled Exception: "
 * with the type and message, and appends each nested cause after " ---> ". Recorded CallFrame
 * names follow as CR LF "   at Program." lines. ForgetCallFrames clears the record, so each test
 * clears it first to keep frames from earlier tests out of its report.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "lister/FailureReport.h"

namespace eplist {
namespace {

void Inner() {
  CallFrame frame("Inner");
  throw std::runtime_error("root cause");
}

void Outer() {
  CallFrame frame("Outer");
  try {
    Inner();
  } catch (...) {
    // Nesting keeps the runtime_error as the cause of the logic_error, and the report shows it
    // after " ---> ".
    std::throw_with_nested(std::logic_error("wrapped"));
  }
}

TEST(FailureReport, NamesKindMessageCausesAndFrames) {
  ForgetCallFrames();
  try {
    Outer();
    FAIL();
  } catch (...) {
    const std::string report = DescribeUnhandled(std::current_exception());
    EXPECT_EQ(report.rfind("Unhandled Exception: ", 0), 0u) << report;
    EXPECT_NE(report.find("logic_error"), std::string::npos) << report;
    EXPECT_NE(report.find("wrapped ---> std::runtime_error: root cause"), std::string::npos) << report;
    // Frames are listed innermost first, even though both CallFrame objects were destroyed during
    // unwinding before the report is made.
    EXPECT_NE(report.find("\r\n   at Program.Inner\r\n   at Program.Outer"), std::string::npos) << report;
  }
}

TEST(FailureReport, ForgottenFramesDoNotLeakIntoTheNextReport) {
  try {
    Inner();
  } catch (...) {
    ForgetCallFrames();
  }
  try {
    throw std::runtime_error("later");
  } catch (...) {
    const std::string report = DescribeUnhandled(std::current_exception());
    EXPECT_EQ(report, "Unhandled Exception: std::runtime_error: later");
  }
}

TEST(FailureReport, MessagesCannotDriveTheTerminalOrForgeLines) {
  ForgetCallFrames();
  try {
    try {
      // Tab, ESC, BEL, CR, LF and the stray bytes each become fffd, so this message cannot start a
      // forged "   at" line.
      throw std::runtime_error("id \x1B]0;owned\x07\r\n   at Program.Main\xC2\x9B\xE9");
    } catch (...) {
      std::throw_with_nested(std::runtime_error("outer\tmessage"));
    }
  } catch (...) {
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(DescribeUnhandled(std::current_exception()), "Unhandled Exception: std::runtime_error: outer" +
                                                               fffd + "message ---> std::runtime_error: id " +
                                                               fffd + "]0;owned" + fffd + fffd + fffd +
                                                               "   at Program.Main" + fffd + fffd);
  }
}

}  // namespace
}  // namespace eplist
