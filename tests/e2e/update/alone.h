#pragma once
// The launcher's servers sit on one fixed port of 127.0.0.1, and the launcher
// counts the machine's processes (its own name, the game's). Where the system
// allows it, each test here runs its display child with a network and a
// process list of its own: other programs on port 18480 and other launchers
// on the machine do not meet it, nor it them.
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "e2e/window/on_display.h"
#include "support/run_process.h"

namespace alone {

// The first process of a process list (here a shell) is its init: xvfb-run
// cannot be that one, since its display server's ready signal would not
// reach it.
inline std::vector<std::string> OwnNetworkAndProcessList() {
  static const std::vector<std::string> wrapper = {
      "/usr/bin/unshare", "--net", "--pid", "--fork", "--mount-proc", "/bin/sh", "-c", "\"$@\"; exit $?", "sh"};
  static const bool possible = [] {
    testing_support::ProcessOptions options;
    options.timeout = std::chrono::seconds(10);
    std::vector<std::string> command = wrapper;
    command.push_back("/bin/true");
    return testing_support::RunProcess(command, options).exitCode == 0;
  }();
  return possible ? wrapper : std::vector<std::string>{};
}

// A new network has its loopback interface down.
inline void BringLoopbackUp() {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq request{};
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  if (fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &request) == 0 && !(request.ifr_flags & IFF_UP)) {
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ::ioctl(fd, SIOCSIFFLAGS, &request);
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace alone

// Opens a test that runs the launcher on a display, alone where possible.
#define RUN_ALONE_ON_DISPLAY()                                                \
  do {                                                                        \
    if (!on_display::InChild()) {                                             \
      on_display::RunCurrentTestOnDisplay(alone::OwnNetworkAndProcessList()); \
      return;                                                                 \
    }                                                                         \
    alone::BringLoopbackUp();                                                 \
  } while (false)
