/*
 * Gathers machine and process facts from /proc and from system calls. The process list walks the
 * numeric /proc entries, takes names from comm and skips zombies by their stat state. An empty
 * read stands for a process that is gone. The processor count is fixed during static
 * initialization.
 */
#include "platform/system.h"

#include <cctype>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

#include "platform/base/format.h"

namespace platform {

namespace {

// Reads to end of file; a missing file gives an empty string.
std::string ReadSmallFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string content;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return content;
}

std::string ImageName(const std::string& pid) {
  std::string comm = ReadSmallFile("/proc/" + pid + "/comm");
  if (!comm.empty() && comm.back() == '\n') comm.pop_back();
  return comm;
}

// A process that has ended but was not reaped yet is not running.
bool IsZombie(const std::string& pid) {
  std::string stat = ReadSmallFile("/proc/" + pid + "/stat");
  // Uses the last ')' because the name in parentheses may itself hold ')' or blanks. The state
  // letter sits two bytes after it, as in "42 (a) b) Z ...". An unreadable stat counts as not a
  // zombie.
  std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

int CountProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask comes first, so a process limited to 2 of 8 processors reports 2. After that
  // comes the online count, then 1.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

const int kProcessorCount = CountProcessors();

}  // namespace

std::string TaskList() {
  std::string list;
  DIR* proc = ::opendir("/proc");
  if (!proc) return list;
  while (dirent* entry = ::readdir(proc)) {
    std::string pid = entry->d_name;
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0])) || IsZombie(pid)) continue;
    std::string name = ImageName(pid);
    if (name.empty()) continue;
    list += base::Format("%s %s\n", name, pid);
  }
  ::closedir(proc);
  return list;
}

std::string SystemVersion() {
  utsname names;
  if (::uname(&names) != 0) return {};
  int major = 0, minor = 0, patch = 0;
  // Fields sscanf cannot fill stay 0: "5.15.0-91-generic" gives "5.15(0)", and "6.1-rc2" gives
  // "6.1(0)".
  std::sscanf(names.release, "%d.%d.%d", &major, &minor, &patch);
  return base::Format("%d.%d(%d)", major, minor, patch);
}

int ProcessorCount() { return kProcessorCount; }

std::string ParentImageName() { return ImageName(std::to_string(::getppid())); }

bool WaitForParentExit(std::chrono::milliseconds limit) {
  // An ended parent hands its children on, so the parent id changes.
  const pid_t parent = ::getppid();
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // A parent that has ended but is not yet reaped keeps its id, hence the zombie test as well. The
  // deadline is checked before each 20 ms sleep, so a zero limit returns false at once while the
  // parent lives.
  while (::getppid() == parent && !IsZombie(std::to_string(parent))) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace platform
