// The report of a failure that stops the tool, and the record of the tool's functions
// through which a failure passed on its way out.
#pragma once

#include <exception>
#include <string>

namespace eplist {

// Records, while a failure unwinds through it, that it passed through `function`.
// Place one at the top of each of the tool's own functions.
class CallFrame {
 public:
  explicit CallFrame(const char* function);
  ~CallFrame();
  CallFrame(const CallFrame&) = delete;
  CallFrame& operator=(const CallFrame&) = delete;

 private:
  const char* function_;
  int uncaught_;
};

// Forgets the recorded frames: for a failure that was caught and handled.
void ForgetCallFrames();

// "Unhandled Exception: " + kind and message of the failure, of each failure that led to
// it (" ---> "), and the functions it passed through ("   at Program.X"), one per line.
std::string DescribeUnhandled(const std::exception_ptr& failure);

}  // namespace eplist
