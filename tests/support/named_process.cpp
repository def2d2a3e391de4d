/*
 * Starts a copy of sleep under a chosen file name, so the process list shows that name, and kills
 * and reaps it with the object.
 */
#include "support/named_process.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testing_support {

NamedProcess::NamedProcess(const TempDir& dir, const std::string& name) {
  static std::atomic<int> counter = 0;
  // The counter gives each copy a folder of its own, so copy_file never meets an earlier copy,
  // even for the same name in the same TempDir.
  fs::path copy = dir / ("bin-" + std::to_string(counter++)) / name;
  fs::create_directories(copy.parent_path());
  fs::copy_file("/bin/sleep", copy);
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execl(copy.c_str(), name.c_str(), "60", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait until the copy has replaced the forked image.
  std::string comm = "/proc/" + std::to_string(pid_) + "/comm";
  // comm holds at most 15 characters of the name plus a newline. The loop waits up to 400 × 5 ms,
  // about 2 s, then goes on regardless.
  for (int i = 0; i < 400 && ReadFile(comm) != name.substr(0, 15) + "\n"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

NamedProcess::~NamedProcess() {
  ::kill(pid_, SIGKILL);
  int status;
  ::waitpid(pid_, &status, 0);
}

}  // namespace testing_support
