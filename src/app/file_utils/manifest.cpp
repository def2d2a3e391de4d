#include "app/file_utils/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include <vector>

#include "app/crypto_utils/md5.h"
#include "app/logger/logger.h"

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
  std::string md5;
  std::int64_t size = 0;
  if (GetFileMd5(SlashJoin(root_path, relative_path), md5, size)) {
    logger::StdErr.Printf("file(%s) GetFileMd5 fail.", relative_path);
    return;
  }
  std::string key = relative_path;
  std::replace(key.begin(), key.end(), '\\', '/');
  manifest.insert_or_assign(std::move(key), NCFileInfo{size, std::move(md5)});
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

  Manifest generated;
  Iterate_File(dirPath, "", [&](const std::string& root_path, const std::string& relative_path) {
    addManifestEntry(filterFun, generated, root_path, relative_path);
  });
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
    } else if (local.second.Md5 == remote->second.Md5) {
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
