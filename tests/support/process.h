// Child processes for tests: run a program to its end with given input and environment,
// or keep a server process running for the life of a fixture.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace eplist::testing {

struct ProcessResult {
  int exitStatus = -1;  // exit code, or -1 when killed by a signal or the time limit
  bool timedOut = false;
  std::string out;
  std::string err;
};

// Runs `argv` with `input` on standard input and the environment `env` (nothing inherited
// but PATH), waits at most `limit`.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         const std::map<std::string, std::string>& env,
                         std::chrono::milliseconds limit = std::chrono::seconds(60));

// A server child (python script, ...) that prints a first line on standard output when it is
// ready (e.g. its port); killed and reaped on destruction.
class ServerProcess {
 public:
  explicit ServerProcess(const std::vector<std::string>& argv);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const std::string& firstLine() const { return firstLine_; }
  // The first line read as a port number; throws when it is none.
  int port() const;

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string firstLine_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& content);
// A new empty directory under the system's temporary folder, removed on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace eplist::testing
