/*
 * Starts child processes with posix_spawnp and wires their standard streams to pipes, either
 * running one to its end or keeping a server alive for a fixture, plus small file and
 * temporary-directory helpers. RunProcess feeds the input through a non-blocking pipe while
 * draining standard output and error in one poll loop, until both streams close or the deadline
 * passes, and then reaps the child. ServerProcess reads the child's first output line while it is
 * being built and keeps the pid and the pipe until destruction sends SIGTERM and waits. Pipe owns
 * both ends until Take hands one out, so a throw before that hand-over closes them.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace eplist::testing {
namespace {

// O_CLOEXEC keeps every end out of the spawned child except the ones dup2 maps onto 0, 1 or 2. The
// child therefore holds no stray copy that would stop a pipe from reaching end of file.
struct Pipe {
  int fd[2] = {-1, -1};
  Pipe() {
    if (pipe2(fd, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  }
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  // Passes ownership of one end to the caller and sets the slot to -1, so the destructor skips it.
  int Take(int i) {
    int f = fd[i];
    fd[i] = -1;
    return f;
  }
};

// The pointers point into `strings`, so that vector must outlive the result; the trailing nullptr
// is the terminator that argv and envp need.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

pid_t Spawn(const std::vector<std::string>& argv, std::vector<std::string> env, int in, int out, int err) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in, 0);
  posix_spawn_file_actions_adddup2(&actions, out, 1);
  posix_spawn_file_actions_adddup2(&actions, err, 2);
  // argv is copied because CStrings needs non-const char pointers into strings it can hold.
  std::vector<std::string> args = argv;
  auto cargs = CStrings(args);
  pid_t pid = -1;
  int rc;
  // An empty list means the child inherits this process's environment. RunProcess never passes an
  // empty list, and ServerProcess always does.
  if (env.empty()) {
    rc = posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), environ);
  } else {
    auto cenv = CStrings(env);
    rc = posix_spawnp(&pid, cargs[0], &actions, nullptr, cargs.data(), cenv.data());
  }
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawnp reports failure through its return value, not through errno.
  if (rc != 0) throw std::system_error(rc, std::generic_category(), "spawn " + argv[0]);
  return pid;
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& input,
                         const std::map<std::string, std::string>& env, std::chrono::milliseconds limit) {
  Pipe in, out, err;
  std::vector<std::string> envStrings;
  // PATH is the only variable carried over, so the child can still find programs by name.
  if (const char* path = std::getenv("PATH")) envStrings.push_back(std::string("PATH=") + path);
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  // Spawn would read an empty list as "inherit everything", so this one variable keeps the child's
  // environment otherwise bare.
  if (envStrings.empty()) envStrings.push_back("EPLIST_EMPTY_ENV=1");
  pid_t pid = Spawn(argv, envStrings, in.fd[0], out.fd[1], err.fd[1]);
  // The parent closes the child's ends so the output pipes reach end of file once the child exits.
  close(in.Take(0));
  close(out.Take(1));
  close(err.Take(1));
  int inFd = in.Take(1), outFd = out.Take(0), errFd = err.Take(0);
  // Non-blocking writes let a large input go out in pieces between reads, so neither side stalls
  // on a full pipe while the other waits.
  fcntl(inFd, F_SETFL, O_NONBLOCK);
  // Without this, a child that exits without reading its input would make write raise SIGPIPE in
  // the test process.
  signal(SIGPIPE, SIG_IGN);

  ProcessResult result;
  std::size_t written = 0;
  // With no input, the child sees end of file on standard input at once.
  if (input.empty()) close(inFd), inFd = -1;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (outFd >= 0 || errFd >= 0) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Once the limit has passed, the child is killed and the loop stops; exitStatus then ends up
    // -1, whatever the child did.
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (outFd >= 0) fds[n++] = {outFd, POLLIN, 0};
    if (errFd >= 0) fds[n++] = {errFd, POLLIN, 0};
    if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
    // On EINTR the loop simply goes round again with a recomputed timeout.
    if (poll(fds, n, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      // The reference binds to the local descriptor variable itself, so setting it to -1 also
      // drops that stream from the next poll set.
      int& fd = fds[i].fd == outFd ? outFd : fds[i].fd == errFd ? errFd : inFd;
      if (fd == inFd) {
        ssize_t w = write(inFd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // The input end closes once everything is written, which gives the child end of file.
        if (w < 0 || written == input.size()) close(inFd), inFd = -1;
        continue;
      }
      char buffer[65536];
      ssize_t r = read(fd, buffer, sizeof buffer);
      // Zero means end of file and a negative value means an error; either way that stream is
      // finished.
      if (r <= 0) {
        close(fd);
        fd = -1;
      } else {
        (fd == outFd ? result.out : result.err).append(buffer, static_cast<std::size_t>(r));
      }
    }
  }
  for (int fd : {inFd, outFd, errFd})
    if (fd >= 0) close(fd);
  int status = 0;
  waitpid(pid, &status, 0);
  // A code is reported only for a normal exit within the limit, e.g. exit(3) gives 3; a signal or
  // a timeout gives -1.
  result.exitStatus = !result.timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ServerProcess::ServerProcess(const std::vector<std::string>& argv) {
  Pipe out;
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Standard input comes from /dev/null and standard error is shared with this process, so only
  // standard output is captured; the environment is inherited.
  pid_ = Spawn(argv, {}, devnull, out.fd[1], 2);
  close(devnull);
  close(out.Take(1));
  out_ = out.Take(0);
  // The server announces that it is ready with its first line.
  char c;
  pollfd fd{out_, POLLIN, 0};
  while (poll(&fd, 1, 30000) > 0 && read(out_, &c, 1) == 1 && c != '\n') firstLine_.push_back(c);
  // An empty line counts as a failed start, whether it comes from silence, an early exit or a bare
  // newline.
  if (firstLine_.empty()) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(out_);
    throw std::runtime_error("server did not start: " + argv.back());
  }
}

int ServerProcess::port() const {
  const char* end = firstLine_.data() + firstLine_.size();
  int port = 0;
  // from_chars must consume the whole line, so "8080x" is rejected; "8080" gives 8080, while "0"
  // and "70000" fail the range check.
  const auto [last, error] = std::from_chars(firstLine_.data(), end, port);
  if (error != std::errc() || last != end || port <= 0 || port > 65535) {
    throw std::runtime_error("server announced no port: " + firstLine_);
  }
  return port;
}

ServerProcess::~ServerProcess() {
  // SIGTERM lets the server shut itself down, and waitpid blocks until it has done so.
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  close(out_);
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened gives an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "eplist-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so the filled-in name becomes the path.
  if (!mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Errors are swallowed so that the destructor never throws.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace eplist::testing
