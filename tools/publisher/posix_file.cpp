/*
 * Shared helpers over POSIX file calls: error text built from errno, an owner that closes its
 * descriptor when destroyed, and a reader that loads a whole file and reports a missing one apart
 * from real failures.
 */
#include "posix_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/format.h"

namespace publisher {

base::Error SystemError(std::string_view operation, const std::string& path, int error) {
  return base::Error(base::Format("%s %s: %s", operation, path, std::strerror(error)));
}

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

base::Error ReadWholeFile(const std::string& path, std::string& content, bool& missing) {
  content.clear();
  missing = false;
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    // Only ENOENT counts as missing: a permission or folder error still fails.
    missing = errno == ENOENT;
    return missing ? base::Error() : SystemError("open", path, errno);
  }
  char buffer[65536];
  for (;;) {
    ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    // An interrupted read is retried, not reported.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return SystemError("read", path, errno);
    if (count == 0) return {};
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace publisher
