#include "publish.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <vector>

#include "app/app/version_query.h"
#include "app/crypto_utils/md5.h"
#include "app/file_utils/manifest.h"
#include "app/file_utils/walk.h"
#include "platform/base/format.h"
#include "platform/base/json_text.h"
#include "platform/base/separators.h"
#include "platform/files.h"
#include "posix_file.h"
#include "release.h"

namespace publisher {

namespace {

namespace fs = std::filesystem;

constexpr const char* kNotesPath = "versionlog/log.htm";
constexpr const char* kManifestPath = "manifest.json";
constexpr const char* kGameFolder = "WindowsNoEditor/";
constexpr const char* kLauncherExecutable = "QRVLauncher.exe";

std::string jsonQuoted(std::string_view text) {
  std::string out;
  base::AppendJsonString(out, text);
  return out;
}

// Why the launcher could not fetch a file of this relative path by the URL
// it joins as text, or null. It sends the path as it stands apart from
// percent-encoding blanks and non-ASCII bytes: '%' would be read as an
// escape, '?' and '#' end the path, a backslash becomes a separator on its
// side, and control characters fail its request.
const char* unfetchable(std::string_view path) {
  for (std::size_t at = 0; at < path.size();) {
    unsigned char c = static_cast<unsigned char>(path[at]);
    if (c < 0x20 || c == 0x7f) return "holds a control character";
    if (c == '%' || c == '?' || c == '#') return "holds '%', '?' or '#', which a URL does not carry as they stand";
    if (c == '\\') return "holds a backslash, which the launcher takes for a separator";
    std::size_t length = base::Utf8SequenceLength(path, at);
    if (length == 0) return "is not well-formed UTF-8";
    at += length;
  }
  return nullptr;
}

// Copies a regular file's bytes, permission bits and times; the copy is new.
base::Error copyFile(const std::string& from, const std::string& to, int fromFd) {
  struct stat status {};
  if (::fstat(fromFd, &status) != 0) return SystemError("stat", from, errno);
  if (base::Error error = platform::MakeFolders(fs::path(to).parent_path().string(), 0755)) return error;
  Fd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (out.get() < 0) return SystemError("create", to, errno);
  for (;;) {
    ssize_t count = ::copy_file_range(fromFd, nullptr, out.get(), nullptr, 1 << 30, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) {
      // A file system that cannot copy by itself: through a buffer.
      std::vector<char> buffer(1 << 20);
      for (;;) {
        ssize_t got = ::read(fromFd, buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return SystemError("read", from, errno);
        if (got == 0) break;
        for (ssize_t put = 0; put < got;) {
          ssize_t wrote = ::write(out.get(), buffer.data() + put, static_cast<std::size_t>(got - put));
          if (wrote < 0 && errno == EINTR) continue;
          if (wrote < 0) return SystemError("write", to, errno);
          put += wrote;
        }
      }
      break;
    }
    if (count < 0) return SystemError("copy", from, errno);
    if (count == 0) break;
  }
  // The permission bits (an executable stays one), without set-id bits; the
  // times, so that Last-Modified shows when the file was made.
  if (::fchmod(out.get(), status.st_mode & 0777) != 0) return SystemError("chmod", to, errno);
  struct timespec times[2] = {status.st_atim, status.st_mtim};
  if (::futimens(out.get(), times) != 0) return SystemError("utimes", to, errno);
  if (::close(out.release()) != 0) return SystemError("write", to, errno);
  return {};
}

base::Error writeNewFile(const std::string& path, std::string_view bytes) {
  if (base::Error error = platform::MakeFolders(fs::path(path).parent_path().string(), 0755)) return error;
  return platform::WriteWholeFile(path, bytes, 0644);
}

// Whether a launcher installs a file of this path from a version of the
// product: it drops the other entries right after decoding a remote manifest.
bool installedByLaunchers(const std::string& product, const std::string& relative) {
  return product == "qrv" ? app::gameEntryInstalled(relative) : app::launcherEntryInstalled(relative);
}

// Why every launcher would delete what it installed on taking a version of
// these files, or null.
const char* wipesInstallations(const std::string& product, const std::vector<std::string>& files) {
  if (files.empty()) return "it holds no file that a launcher installs, so every launcher would delete its files";
  if (product == "qrv") {
    bool game = std::any_of(files.begin(), files.end(),
                            [](const std::string& path) { return path.starts_with(kGameFolder); });
    if (!game) return "it holds no file under WindowsNoEditor/, so every launcher would delete the installed game";
  } else if (std::find(files.begin(), files.end(), kLauncherExecutable) == files.end()) {
    return "it holds no QRVLauncher.exe, so launchers would never update their executable";
  }
  return nullptr;
}

// The source's files that make the version: relative paths of regular
// files (links followed, as the manifest's hashing follows them), less
// those that a launcher never installs, each named in a warning. A path that
// the launcher could not fetch fails.
base::Error selectFiles(const PublishOptions& options, std::vector<std::string>& selected) {
  std::vector<std::string> paths;
  file_utils::Iterate_File(options.source, "",
                           [&](const std::string&, const std::string& relative) { paths.push_back(relative); });
  for (const std::string& relative : paths) {
    std::string from = file_utils::SlashJoin(options.source, relative);
    if (!installedByLaunchers(options.product, relative)) {
      std::cerr << "publisher: warning: left out " << jsonQuoted(relative)
                << ": launchers never install it" << std::endl;
      continue;
    }
    if (const char* why = unfetchable(relative)) {
      return base::Error(base::Format("cannot publish %s: its path %s", jsonQuoted(relative), why));
    }
    if (relative == kManifestPath || (options.product == "launcher" && relative == kNotesPath)) {
      return base::Error(base::Format("cannot publish %s: that path holds the version's own %s", from,
                                      relative == kManifestPath ? "manifest" : "update notes"));
    }
    // What is not a regular file (a link to a folder, a dangling link, a
    // pipe) is not a file of the version.
    struct stat status {};
    if (::stat(from.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
      std::cerr << "publisher: skipped " << from << ": not a regular file" << std::endl;
      continue;
    }
    selected.push_back(relative);
  }
  if (const char* why = wipesInstallations(options.product, selected)) {
    if (!options.force) {
      return base::Error(base::Format("refused to publish %s: %s (--force publishes it all the same)",
                                      options.source, why));
    }
    std::cerr << "publisher: warning: " << options.source << ": " << why << "; published all the same (--force)"
              << std::endl;
  }
  return {};
}

// The staging copy of the selected files, with its file count and bytes.
struct Staged {
  std::size_t files = 0;
  std::int64_t bytes = 0;
};

// A regular file that cannot be read fails the publish rather than leave
// the version without it.
base::Error stageFiles(const PublishOptions& options, const std::vector<std::string>& files,
                       const std::string& staging, Staged& staged) {
  for (const std::string& relative : files) {
    std::string from = file_utils::SlashJoin(options.source, relative);
    Fd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.get() < 0) return SystemError("open", from, errno);
    struct stat status {};
    if (::fstat(in.get(), &status) != 0) return SystemError("stat", from, errno);
    if (!S_ISREG(status.st_mode)) return base::Error(base::Format("%s changed while it was published", from));
    if (base::Error error = copyFile(from, staging + "/" + relative, in.get())) return error;
    ++staged.files;
    staged.bytes += status.st_size;
  }
  return {};
}

base::Error makeManifest(const std::string& staging, std::size_t files, std::string& hash) {
  file_utils::Manifest manifest;
  if (base::Error error = file_utils::GenerateManifest(staging, nullptr, manifest)) return error;
  if (manifest.size() != files) {
    return base::Error(base::Format("the manifest lists %d files of the %d copied", manifest.size(), files));
  }
  std::string content;
  if (base::Error error = file_utils::EncodeManifest(manifest, content)) return error;
  hash = crypto_utils::Md5Hex(content);
  return writeNewFile(staging + "/" + kManifestPath, content);
}

// Puts the staged version in place of the published one (if any) in one
// step, and leaves the replaced one at `staging` for removal.
base::Error install(const std::string& staging, const std::string& target) {
  if (base::Error error = platform::MakeFolders(fs::path(target).parent_path().string(), 0755)) return error;
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return {};
  if (errno != EEXIST) return SystemError("rename", staging, errno);
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
    return SystemError("rename", staging, errno);
  }
  return {};
}

void removeTree(const std::string& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace

base::Error Publish(const PublishOptions& options, std::string& summary) {
  const std::string root = options.root;
  if (base::Error error = platform::MakeFolders(root, 0755)) return error;

  // One publish at a time per folder: the state file is read, changed and written.
  std::string lockPath = root + "/.publisher.lock";
  Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (lock.get() < 0) return SystemError("open", lockPath, errno);
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return SystemError("lock", lockPath, errno);
  }

  std::string folder = *VersionsFolder(options.product, options.branch) + "/" + options.version;
  // Staging lies below the publisher's folder, on the same file system as
  // the target, and outside the served trees.
  // Under the lock nothing else stages: what lies there is left from a run that broke off.
  removeTree(root + "/.staging");
  std::string staging = base::Format("%s/.staging/%s", root, options.version);
  if (base::Error error = platform::MakeFolders(staging, 0755)) return error;

  std::vector<std::string> files;
  Staged staged;
  std::string manifestHash;
  base::Error error = selectFiles(options, files);
  if (!error) error = stageFiles(options, files, staging, staged);
  if (!error) error = makeManifest(staging, staged.files, manifestHash);
  if (!error && options.product == "launcher") {
    std::string notes = staging + "/" + kNotesPath;
    if (!options.notes.empty()) {
      Fd in(::open(options.notes.c_str(), O_RDONLY | O_CLOEXEC));
      error = in.get() < 0 ? SystemError("open", options.notes, errno) : copyFile(options.notes, notes, in.get());
      if (!error && ::chmod(notes.c_str(), 0644) != 0) error = SystemError("chmod", notes, errno);
    } else {
      // A launcher fetches the notes at every game version change and stops
      // its update when they are missing: an empty page stands in.
      std::cerr << "publisher: no --notes: " << kNotesPath << " is empty" << std::endl;
      error = writeNewFile(notes, "");
    }
  }
  if (!error) error = install(staging, root + "/" + folder);
  if (error) {
    removeTree(staging);
    return error;
  }
  removeTree(root + "/.staging");  // the replaced version, if there was one

  Release release{options.product, *QueryBranch(options.product, options.branch),
                  options.version, folder,
                  manifestHash,    options.buildType,
                  options.os,      options.arch};
  if (base::Error recorded = RecordLatest(root, release)) return recorded;
  summary = base::Format("published %s %s for %s: %d %s, %d bytes, in %s; latest of (%s, %s)", options.product,
                         options.version, options.branch, staged.files, staged.files == 1 ? "file" : "files",
                         staged.bytes, folder, release.product, release.branch);
  return {};
}

}  // namespace publisher
