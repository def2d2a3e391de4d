#include "support/run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace testing_support {

namespace {

// Forks and runs argv in a process group of its own, its standard output and
// error on the given descriptors and its standard input on /dev/null.
pid_t startProcess(const std::vector<std::string>& argv, const ProcessOptions& options, int outFd, int errFd,
                   bool endWithParent) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    std::string item = *entry;
    std::string name = item.substr(0, item.find('='));
    bool drop = options.extraEnvironment.count(name) > 0;
    for (const auto& removed : options.removeEnvironment) drop = drop || removed == name;
    if (!drop) environment.push_back(item);
  }
  for (const auto& [name, value] : options.extraEnvironment) environment.push_back(name + "=" + value);
  std::vector<char*> envp, args;
  for (auto& item : environment) envp.push_back(item.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& item : argvCopy) args.push_back(item.data());
  args.push_back(nullptr);

  pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);
    // A server left behind by a test that died would hold its port.
    if (endWithParent && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) ::_exit(125);
    ::dup2(outFd, STDOUT_FILENO);
    ::dup2(errFd, STDERR_FILENO);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = startProcess(argv, options, out[1], err[1], false);
  ::close(out[1]);
  ::close(err[1]);

  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.errorOutput};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& fd : fds) {
    if (fd.fd >= 0) ::close(fd.fd);
  }
  result.exitCode = waitForExit(pid);
  return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = startProcess(argv, options, out[1], out[1], true);
  ::close(out[1]);
  reader_ = std::thread([this, fd = out[0]] {
    std::string pending;
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      std::lock_guard lock(mutex_);
      for (std::size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        lines_.push_back(pending.substr(0, end));
      }
      changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    if (!pending.empty()) lines_.push_back(pending);
    ended_ = true;
    changed_.notify_all();
  });
}

BackgroundProcess::~BackgroundProcess() {
  ::kill(-pid_, SIGTERM);
  {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return ended_; })) ::kill(-pid_, SIGKILL);
  }
  reader_.join();
  waitForExit(pid_);
}

std::vector<std::string> BackgroundProcess::Lines() {
  std::lock_guard lock(mutex_);
  return lines_;
}

bool BackgroundProcess::WaitForLine(const std::string& part, std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  bool found = false;
  changed_.wait_for(lock, bound, [&] {
    for (const auto& line : lines_) found = found || line.find(part) != std::string::npos;
    return found || ended_;
  });
  return found && !ended_;
}

}  // namespace testing_support
