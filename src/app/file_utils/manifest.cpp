#include "app/file_utils/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

#include "app/crypto_utils/md5.h"
#include "app/logger/logger.h"
#include "platform/base/separators.h"

namespace file_utils {

namespace {

constexpr std::size_t kReadBlock = 32768;

base::Error systemError(std::string_view operation, const std::string& path, int error) {
  return base::Error(base::Format("%s %s: %s", operation, path, std::strerror(error)));
}

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }  // a failure to close changes nothing for a file only read
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

// One file's hashing outcome, kept until it can enter the manifest in walk order.
struct FileDigest {
  bool failed = false;
  std::string md5;
  std::int64_t size = 0;
};

FileDigest hashFile(const std::string& root_path, const std::string& relative_path) {
  FileDigest digest;
  digest.failed = static_cast<bool>(GetFileMd5(SlashJoin(root_path, relative_path), digest.md5, digest.size));
  return digest;
}

void storeDigest(Manifest& manifest, const std::string& relative_path, FileDigest&& digest) {
  if (digest.failed) {
    logger::StdErr.Printf("file(%s) GetFileMd5 fail.", relative_path);
    return;
  }
  manifest.insert_or_assign(base::WithSeparator(relative_path, '\\', '/'), NCFileInfo{digest.size, std::move(digest.md5)});
}

// Below this many files the threads would cost more than they save.
constexpr std::size_t kParallelFrom = 16;
constexpr unsigned kMaxHashThreads = 8;

// Hashes every path into the matching slot of the result. Hashing a game
// folder is bound by MD5 on one core, so a few threads share the files; the
// calling thread takes its share too.
std::vector<FileDigest> hashAll(const std::string& root_path, const std::vector<std::string>& relative_paths) {
  std::vector<FileDigest> digests(relative_paths.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (std::size_t at; (at = next.fetch_add(1, std::memory_order_relaxed)) < relative_paths.size();) {
      digests[at] = hashFile(root_path, relative_paths[at]);
    }
  };
  unsigned helpers = 0;
  if (relative_paths.size() >= kParallelFrom) {
    helpers = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxHashThreads) - 1;
  }
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  for (unsigned i = 0; i < helpers; ++i) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the ones running, this one included, share the rest
    }
  }
  work();
  for (std::thread& thread : threads) thread.join();
  return digests;
}

}  // namespace

base::Error GetFileMd5(const std::string& filePath, std::string& md5, std::int64_t& size) {
  md5.clear();
  size = 0;
  // Non-blocking only matters for a named pipe, whose opening would otherwise
  // wait for a writer for ever; regular files read as usual.
  int fd = ::open(filePath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return systemError("open", filePath, errno);
  FileCloser closer(fd);

  // The size is the status's, taken before the content is read.
  struct stat status;
  if (::stat(filePath.c_str(), &status) != 0) return systemError("stat", filePath, errno);
  if (S_ISDIR(status.st_mode)) return base::Error("dir not have md5");
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);

  crypto_utils::Md5 digest;
  char block[kReadBlock];
  for (;;) {
    ssize_t count = ::read(fd, block, sizeof block);
    if (count < 0) {
      if (errno == EINTR) continue;
      return systemError("read", filePath, errno);
    }
    if (count == 0) break;
    digest.Update(block, static_cast<std::size_t>(count));
  }
  md5 = crypto_utils::HexLower(digest.Sum());
  size = status.st_size;
  return {};
}

bool IsPathExist(const std::string& path) {
  struct stat status;
  if (::stat(path.c_str(), &status) == 0) return true;
  // Failures of the "already exists" kind still prove the path is there.
  return errno == EEXIST || errno == ENOTEMPTY;
}

void addManifestEntry(const FilterFun& filterFun, Manifest& manifest, const std::string& root_path,
                      const std::string& relative_path) {
  if (filterFun && !filterFun(root_path, relative_path)) return;
  storeDigest(manifest, relative_path, hashFile(root_path, relative_path));
}

base::Error GenerateManifest(const std::string& dirPath, const FilterFun& filterFun, Manifest& manifest) {
  manifest.clear();
  if (!IsPathExist(dirPath)) return base::Error(base::Format("GenerateManifest fail, dir(%s) not found", dirPath));
  struct stat status;
  // The root may vanish between the two queries; its own failure says so.
  if (::stat(dirPath.c_str(), &status) != 0) return systemError("stat", dirPath, errno);
  if (!S_ISDIR(status.st_mode)) {
    return base::Error(base::Format("GenerateManifest fail, dir(%s) is not dir", dirPath));
  }

  // The walk and the filter run first, in order; the hashing is shared out;
  // then the entries and the failure lines follow the walk's order again, so
  // that the result is the one a file-by-file pass would give.
  std::vector<std::string> accepted;
  Iterate_File(dirPath, "", [&](const std::string& root_path, const std::string& relative_path) {
    if (!filterFun || filterFun(root_path, relative_path)) accepted.push_back(relative_path);
  });
  std::vector<FileDigest> digests = hashAll(dirPath, accepted);
  Manifest generated;
  generated.reserve(accepted.size());
  for (std::size_t at = 0; at < accepted.size(); ++at) storeDigest(generated, accepted[at], std::move(digests[at]));
  manifest = std::move(generated);
  return {};
}

ManifestDiff DiffManifest(const Manifest& A_manifest, const Manifest& B_manifest) {
  // The entries are sorted out first and copied after, so that each result
  // table is sized once instead of growing through repeated rehashing.
  using Entry = const Manifest::value_type*;
  std::vector<Entry> deleted, created, updated, same;
  for (const auto& local : A_manifest) {
    auto remote = B_manifest.find(local.first);
    if (remote == B_manifest.end()) {
      deleted.push_back(&local);
    } else if (crypto_utils::SameDigest(local.second.Md5, remote->second.Md5)) {
      same.push_back(&local);
    } else {
      updated.push_back(&*remote);
    }
  }
  // Every remote key met above is in A; only when some are left is B walked for them.
  if (same.size() + updated.size() < B_manifest.size()) {
    for (const auto& remote : B_manifest) {
      if (!InContainer(remote.first, A_manifest)) created.push_back(&remote);
    }
  }

  auto fill = [](Manifest& table, const std::vector<Entry>& entries) {
    table.reserve(entries.size());
    for (Entry entry : entries) table.insert(*entry);
  };
  ManifestDiff diff;
  fill(diff.delete_dic, deleted);
  fill(diff.create_dic, created);
  fill(diff.update_dic, updated);
  fill(diff.same_dic, same);
  return diff;
}

}  // namespace file_utils
