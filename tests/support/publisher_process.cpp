/*
 * Runs the built publisher as a child on a port it picks itself, while a reader thread collects
 * its standard output and error through two pipes. The constructor waits on the condition variable
 * until the output holds the listening line and takes the port from it; Output, ErrorOutput and
 * WaitForOutput read the same buffers under the mutex. Stop signals and reaps the child, then
 * joins the reader; the destructor stops with SIGTERM and fails the test on any nonzero end.
 */
#include "support/publisher_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <regex>
#include <stdexcept>

namespace testing_support {

PublisherProcess::PublisherProcess(const std::filesystem::path& root, const std::vector<std::string>& extra,
                                   const std::vector<std::string>& command) {
  std::vector<std::string> argv = {PUBLISHER_EXE};
  argv.insert(argv.end(), command.begin(), command.end());
  // Port 0 leaves the choice of a free port to the publisher, which the listening line then
  // reports; the extra arguments come after the root.
  for (const std::string& arg : {std::string("--port"), std::string("0"), std::string("--root"), root.string()}) {
    argv.push_back(arg);
  }
  argv.insert(argv.end(), extra.begin(), extra.end());
  std::vector<char*> args;
  for (auto& item : argv) args.push_back(item.data());
  args.push_back(nullptr);

  int out[2], err[2];
  // Close-on-exec keeps the pipe ends out of the executed program; only the ends that dup2 places
  // on standard output and error survive, as dup2 clears that flag on the new descriptor.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  // Taken before the fork so that the child can tell whether its parent is still the one that
  // started it.
  pid_t parent = ::getpid();
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // A test program that dies takes its server along.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Should the parent have died before prctl, the death signal would never come, so the child
    // ends itself instead.
    if (::getppid() != parent) ::_exit(125);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    // Standard input from /dev/null, so the server never reads the test program's input.
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The thread ends only when both pipes reach their end, that is when the child and all it
  // started have closed their write ends.
  reader_ = std::thread([this, outFd = out[0], errFd = err[0]] {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
      // Any poll failure other than an interruption ends the loop; the descriptors still open are
      // closed after it.
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      for (int i = 0; i < 2; ++i) {
        // A hang-up or error also leads to a read, which then returns 0 or fails and closes that
        // side.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        char buffer[4096];
        ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // 0 is the end of the pipe; any other failure is handled the same way.
        if (n <= 0) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
          continue;
        }
        {
          std::lock_guard lock(mutex_);
          (i == 0 ? output_ : errorOutput_).append(buffer, static_cast<std::size_t>(n));
        }
        // Each chunk wakes the waiters, which search the whole buffer again, so a line split over
        // two reads matches once complete.
        changed_.notify_all();
      }
    }
    for (auto& fd : fds) {
      if (fd.fd >= 0) ::close(fd.fd);
    }
  });

  // The closing \n ensures the port's digits are complete before they are read.
  static const std::regex listening(R"(publisher: listening on 127\.0\.0\.1:(\d+)\n)");
  std::smatch match;
  std::unique_lock lock(mutex_);
  bool ready =
      changed_.wait_for(lock, std::chrono::seconds(20), [&] { return std::regex_search(output_, match, listening); });
  // The port is read while the lock is held: the match points into output_, which the reader may
  // grow once the lock is released.
  if (ready) port_ = std::stoi(match[1].str());
  lock.unlock();
  if (!ready) {
    // No destructor runs for a constructor that throws, so Stop must reap the child and join the
    // reader here; a joinable thread would end the program when destroyed.
    Stop(SIGKILL);
    throw std::runtime_error("the publisher did not start listening: " + ErrorOutput());
  }
}

PublisherProcess::~PublisherProcess() {
  // A server that ends badly (a sanitizer's report included) fails the test.
  int exitCode = Stop(SIGTERM);
  // A server that ignores SIGTERM ends with 143 (128 + 15), which also counts as a failure.
  if (exitCode != 0) ADD_FAILURE() << "the publisher ended with " << exitCode << ":\n" << ErrorOutput();
}

std::string PublisherProcess::Output() {
  std::lock_guard lock(mutex_);
  return output_;
}

std::string PublisherProcess::ErrorOutput() {
  std::lock_guard lock(mutex_);
  return errorOutput_;
}

bool PublisherProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  // The predicate is checked before any wait, so text already present returns true at once.
  return changed_.wait_for(lock, bound, [&] { return output_.find(text) != std::string::npos; });
}

int PublisherProcess::Stop(int signal) {
  // A second call neither signals nor waits again; it returns the stored code, so the destructor
  // after an explicit Stop adds nothing.
  if (ended_) return exitCode_;
  ::kill(pid_, signal);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    // Polls without blocking every 5 ms for up to 20 s, then kills and waits without bound.
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    // On a waitpid failure other than an interruption the status stays 0, which reads as exit code
    // 0.
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ended_ = true;
  // A normal exit gives its code; a signal gives 128 plus its number, such as 137 for SIGKILL.
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Joined only after the child is reaped, since the reader ends when the pipes close.
  if (reader_.joinable()) reader_.join();
  return exitCode_;
}

}  // namespace testing_support
