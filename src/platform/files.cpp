/*
 * Wraps POSIX file calls: each function passes its paths through NativePath before any system call
 * and returns an empty base::Error on success, or one naming the operation, the path as the caller
 * wrote it and the strerror text. MakeFolders walks the path level by level with mkdir and stat,
 * and LinkReplacing builds on rename replacing its target in one step. The functions keep no
 * shared state.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/base/format.h"
#include "platform/base/separators.h"

namespace platform {

namespace {

// Gives texts such as "mkdir a/b: File exists"; callers pass the error number read right after the
// failing call.
base::Error systemError(std::string_view operation, const std::string& path, int error) {
  return base::Error(base::Format("%s %s: %s", operation, path, std::strerror(error)));
}

}  // namespace

std::string NativePath(std::string_view path) {
  return base::WithSeparator(std::string(path), '\\', '/');
}

base::Error MakeFolder(const std::string& path, mode_t mode) {
  std::string native = NativePath(path);
  if (::mkdir(native.c_str(), mode) != 0) return systemError("mkdir", path, errno);
  return {};
}

base::Error MakeFolders(const std::string& path, mode_t mode) {
  std::string native = NativePath(path);
  while (native.size() > 1 && native.back() == '/') native.pop_back();
  if (native.empty()) return {};
  struct stat status {};
  // An existing whole path skips the walk: a folder, or a link to one, succeeds, and anything else
  // fails as ENOTDIR.
  if (::stat(native.c_str(), &status) == 0) {
    if (S_ISDIR(status.st_mode)) return {};
    return systemError("mkdir", path, ENOTDIR);
  }
  // Parents first; a level that already exists as a folder is no failure.
  for (std::size_t slash = native.find('/', 1);; slash = native.find('/', slash + 1)) {
    // The search starts at index 1 so a leading '/' makes no empty level: "/a/b" gives "/a", then,
    // with slash at npos, the whole "/a/b", and the loop ends.
    std::string level = native.substr(0, slash);
    if (::mkdir(level.c_str(), mode) != 0) {
      int error = errno;
      if (error != EEXIST) return systemError("mkdir", path, error);
      // EEXIST alone is not enough; the existing level must be a folder.
      if (::stat(level.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return systemError("mkdir", path, ENOTDIR);
    }
    if (slash == std::string::npos) break;
  }
  return {};
}

base::Error RemovePath(const std::string& path) {
  std::string native = NativePath(path);
  struct stat status {};
  // lstat, so a symbolic link is removed itself, and chmod, which would follow it, is skipped for
  // links.
  if (::lstat(native.c_str(), &status) != 0) return systemError("remove", path, errno);
  if (!S_ISLNK(status.st_mode) && !(status.st_mode & S_IWUSR)) ::chmod(native.c_str(), status.st_mode | S_IWUSR);
  if (::remove(native.c_str()) != 0) return systemError("remove", path, errno);
  return {};
}

base::Error RenameReplacing(const std::string& from, const std::string& to) {
  if (::rename(NativePath(from).c_str(), NativePath(to).c_str()) != 0) {
    return base::Error(base::Format("rename %s %s: %s", from, to, std::strerror(errno)));
  }
  return {};
}

base::Error LinkReplacing(const std::string& from, const std::string& to, bool& linksRefused) {
  const std::string source = NativePath(from);
  const std::string target = NativePath(to);
  auto failed = [&](int error) {
    // A file system without links answers EPERM (a FUSE one may say ENOSYS).
    linksRefused = error == EPERM || error == EXDEV || error == ENOTSUP || error == EOPNOTSUPP || error == EMLINK ||
                   error == ENOSYS;
    return base::Error(base::Format("link %s %s: %s", from, to, std::strerror(error)));
  };
  linksRefused = false;
  if (::link(source.c_str(), target.c_str()) == 0) return {};
  // Only EEXIST leads to the replace path; any other first failure is returned.
  if (errno != EEXIST) return failed(errno);
  // A link never replaces its target: it is made beside it, then renamed
  // over it, so the target is at every moment the old file or the new one.
  const std::string beside = target + ".link";
  ::unlink(beside.c_str());  // one left by an interrupted earlier try
  if (::link(source.c_str(), beside.c_str()) != 0) return failed(errno);
  int renamed = ::rename(beside.c_str(), target.c_str());
  // Saved before the unlink below can change errno.
  int error = errno;
  // Also when the target already was this file: the rename then leaves both names.
  ::unlink(beside.c_str());
  if (renamed != 0) return failed(error);
  return {};
}

// mode applies only when open creates the file; an existing one keeps its permissions. Partial
// writes advance the view, so 100000 bytes accepted 65536 at a time take two passes.
base::Error WriteWholeFile(const std::string& path, std::string_view bytes, mode_t mode) {
  std::string native = NativePath(path);
  int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return systemError("open", path, errno);
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // A write of zero bytes becomes EIO so the loop cannot spin.
      int error = written < 0 ? errno : EIO;
      ::close(fd);
      return systemError("write", path, error);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (::close(fd) != 0) return systemError("close", path, errno);
  return {};
}

base::Error ReadWholeFile(const std::string& path, std::string& content) {
  content.clear();
  int fd = ::open(NativePath(path).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return systemError("open", path, errno);
  // Reads 64 KiB at a time until read returns 0; the size is never taken from stat.
  char buffer[65536];
  for (;;) {
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int error = errno;
      ::close(fd);
      return systemError("read", path, error);
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return {};
}

base::Error MarkProgramExecutable(const std::string& path) {
  std::string native = NativePath(path);
  // O_NONBLOCK keeps opening a FIFO from waiting for a writer, and fstat on the same descriptor
  // checks the very file whose bytes were read.
  int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return systemError("open", path, errno);
  char head[4] = {};
  ssize_t got = ::read(fd, head, sizeof head);
  struct stat status {};
  int statResult = ::fstat(fd, &status);
  ::close(fd);
  if (got < 0) return systemError("read", path, errno);
  // A failed fstat or anything but a regular file ends without an error and without a change.
  if (statResult != 0 || !S_ISREG(status.st_mode)) return {};
  bool elf = got >= 4 && std::memcmp(head,
                                     "\x7f"
                                     "ELF",
                                     4) == 0;
  bool script = got >= 2 && head[0] == '#' && head[1] == '!';
  if (!elf && !script) return {};
  // Execute follows read class by class, keeping the setuid, setgid and sticky bits: 0640 becomes
  // 0750.
  mode_t mode = status.st_mode & 07777;
  if (mode & S_IRUSR) mode |= S_IXUSR;
  if (mode & S_IRGRP) mode |= S_IXGRP;
  if (mode & S_IROTH) mode |= S_IXOTH;
  if (::chmod(native.c_str(), mode) != 0) return systemError("chmod", path, errno);
  return {};
}

base::Error CopyPermissions(const std::string& from, const std::string& to) {
  struct stat status {};
  if (::stat(NativePath(from).c_str(), &status) != 0) return systemError("stat", from, errno);
  if (::chmod(NativePath(to).c_str(), status.st_mode & 07777) != 0) return systemError("chmod", to, errno);
  return {};
}

}  // namespace platform
