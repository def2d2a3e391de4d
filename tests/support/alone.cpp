#include "support/alone.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "support/run_process.h"

namespace testing_support {

namespace {

// Set for the run in its own namespaces, and inherited by everything it
// starts there (a test run again in a child, the launcher).
constexpr char kAloneMarker[] = "LAUNCHER_TEST_ALONE";

bool alone = false;

std::string& whyNot() {
  static std::string why = "this test program is not started through its own process list";
  return why;
}

// The first process of a process list is its init, to which the kernel
// delivers only the signals it handles, and which inherits every orphan. A
// shell takes that place: it reaps the orphans (launchers started by a
// restart) while it waits for the test program, and passes its exit status
// on. Should unshare die (a time-out of the test runner), the whole process
// list goes with it.
const std::vector<std::string>& wrapper() {
  static const std::vector<std::string> command = {
      "/usr/bin/unshare", "--pid", "--fork", "--kill-child", "--mount-proc", "--net",
      "/bin/sh",          "-c",    "\"$@\"; exit $?",         "sh"};
  return command;
}

// A new network has its loopback interface down.
void bringLoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && !(request.ifr_flags & IFF_UP)) {
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ::ioctl(fd, SIOCSIFFLAGS, &request);
  }
  ::close(fd);
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

}  // namespace

void RunAlone(int argc, char** argv) {
  if (const char* marker = std::getenv(kAloneMarker); marker && std::string(marker) == "1") {
    alone = true;
    bringLoopbackUp();
    return;
  }
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--gtest_list_tests") return;  // the names are the same everywhere
  }

  ProcessOptions options;
  options.timeout = std::chrono::seconds(20);
  std::vector<std::string> probe = wrapper();
  probe.push_back("/bin/true");
  ProcessResult tried = RunProcess(probe, options);
  if (tried.exitCode != 0) {
    whyNot() = firstLine(tried.errorOutput);
    if (whyNot().empty()) whyNot() = "unshare ended with " + std::to_string(tried.exitCode);
    return;
  }

  std::vector<std::string> command = wrapper();
  command.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
  for (int i = 1; i < argc; ++i) command.push_back(argv[i]);
  std::vector<char*> args;
  for (auto& item : command) args.push_back(item.data());
  args.push_back(nullptr);
  ::setenv(kAloneMarker, "1", 1);
  ::execv(args[0], args.data());
  whyNot() = std::string("cannot start unshare: ") + std::strerror(errno);
  ::unsetenv(kAloneMarker);
}

bool Alone() { return alone; }

const std::string& WhyNotAlone() { return whyNot(); }

}  // namespace testing_support
