/*
 * Runs a program as a child and collects what it writes. The child gets a filtered copy of this
 * process's environment, its standard output and error go into pipes, and its input is read from
 * /dev/null. This side polls both pipes until each reaches its end or the deadline passes. On
 * timeout it kills the child's whole process group, then reaps the child to build the exit code.
 * RunCurrentTestInChild reruns this same test binary through RunProcess, filtered down to the
 * current gtest test.
 */
#include "support/run_process.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// The child's environment is rebuilt from this list entry by entry.
extern char** environ;

namespace testing_support {

ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  int out[2], err[2];
  // O_CLOEXEC keeps these pipe ends from reaching the program. Only the child's dup2 copies on its
  // standard output and error stay open across execve, because dup2 does not carry the
  // close-on-exec flag.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    std::string item = *entry;
    std::string name = item.substr(0, item.find('='));
    // An inherited name that extraEnvironment also sets is dropped here and appended below with
    // the new value, so it appears exactly once.
    bool drop = options.extraEnvironment.count(name) > 0;
    for (const auto& removed : options.removeEnvironment) drop = drop || removed == name;
    if (!drop) environment.push_back(item);
  }
  for (const auto& [name, value] : options.extraEnvironment) environment.push_back(name + "=" + value);
  std::vector<char*> envp, args;
  // These pointers point into the strings of environment and argvCopy, so neither vector may
  // change before execve.
  for (auto& item : environment) envp.push_back(item.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& item : argvCopy) args.push_back(item.data());
  args.push_back(nullptr);

  // In the child, setpgid makes it lead its own process group, so the kill(-pid) on timeout also
  // reaches any programs it started.
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    // A failed chdir ends the child with 126 and a failed execve with 127. Both reach exitCode
    // like any other exit.
    if (!options.workingDirectory.empty() && ::chdir(options.workingDirectory.c_str()) != 0) ::_exit(126);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);

  ProcessResult result;
  auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // A slot whose pipe has ended gets fd -1, which poll ignores. The loop ends when open drops to
  // 0.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.output, &result.errorOutput};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // On timeout, reading stops and the group gets SIGKILL, so waitpid below reports the signal:
    // exitCode is 128 + 9 = 137.
    if (left.count() <= 0) {
      result.timedOut = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    int ready = ::poll(fds, 2, static_cast<int>(left.count()));
    // EINTR just restarts the loop. Any other poll failure stops reading and keeps what was
    // captured so far.
    if (ready < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // POLLHUP and POLLERR also lead to a read, which then returns 0 and closes that slot.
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
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // For example, exit(3) gives 3, and death by SIGKILL gives 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

ProcessResult RunCurrentTestInChild(const ProcessOptions& options) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  // /proc/self/exe is this test binary itself. The filter "Suite.Name" selects only the test that
  // is running now.
  return RunProcess({std::filesystem::read_symlink("/proc/self/exe").string(),
                     std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
                    options);
}

}  // namespace testing_support
