#include "app/file_utils/sweep.h"

#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/file_utils/walk.h"
#include "app/logger/logger.h"

namespace file_utils {

namespace {

// Removes one entry: a link itself (never its target), a file (given write
// permission first when it lacks it, as a read-only file must be made
// writable before it can go), or a folder only when it has no entries.
// The outcome is not looked at.
void removeEntry(const std::string& path) {
  struct stat status;
  if (::lstat(path.c_str(), &status) != 0) return;
  if (S_ISDIR(status.st_mode)) {
    ::rmdir(path.c_str());
    return;
  }
  if (S_ISREG(status.st_mode) && !(status.st_mode & S_IWUSR)) ::chmod(path.c_str(), status.st_mode | S_IWUSR);
  ::unlink(path.c_str());
}

}  // namespace

void delete_path(std::int64_t& del_dir_count, std::int64_t& del_file_count, const std::string& root_path,
                 const std::string& relative_path) {
  std::string path = SlashJoin(root_path, relative_path);
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) return;  // vanished, dangling link or denied: passed over
  if (S_ISDIR(status.st_mode)) {
    // A folder that cannot be listed counts as empty; its removal then fails if it is not.
    std::vector<FolderEntry> entries;
    listFolder(path, entries);
    if (!entries.empty()) return;
    logger::StdErr.Println("del dir: ", path);
    removeEntry(path);
    ++del_dir_count;
  } else if (status.st_size <= 0) {
    logger::StdErr.Println("del file: ", path);
    removeEntry(path);
    ++del_file_count;
  }
}

base::Error DeleteEmptyPathRecursive(const std::string& root_path) {
  std::int64_t del_dir_count = 0;
  std::int64_t del_file_count = 0;
  Iterate_Path(root_path, "", [&](const std::string& root, const std::string& relative_path) {
    delete_path(del_dir_count, del_file_count, root, relative_path);
  });
  logger::StdErr.Println("del_dir_count: ", del_dir_count);
  logger::StdErr.Println("del_file_count: ", del_file_count);
  return {};
}

}  // namespace file_utils
