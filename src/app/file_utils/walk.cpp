/*
 * Walks a folder tree depth-first, in byte order of names, handing each path, relative to the
 * root, to a callback. listFolder reads and sorts one folder's entries. walk descends into each
 * folder before it would hand that folder over, so Iterate_Path sees a folder after its contents,
 * while Iterate_File sees only non-folders. SlashJoin builds every path and cleans it.
 */
#include "app/file_utils/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>

namespace file_utils {

namespace {

// Go-style lexical cleaning of a '/'-separated path.
std::string cleanSlashPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t begin = 0;
  // The loop runs once past the last '/', so a trailing part is kept; empty and "." parts drop
  // out, so "a//b/./c" becomes "a/b/c".
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(begin, end - begin);
    begin = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // ".." cancels the part before it; at the start of a rooted path it drops, "/../x" giving
      // "/x", but "../a" stays.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);  // a relative path keeps what climbs above its start
      }
      continue;
    }
    parts.push_back(part);
  }

  if (parts.empty()) return rooted ? "/" : ".";
  std::string clean;
  for (std::string_view part : parts) {
    if (rooted || !clean.empty()) clean.push_back('/');
    clean.append(part);
  }
  return clean;
}

void walk(const std::string& root_path, const std::string& prefix, const ProcessFun& process_fun,
          bool handFoldersOver) {
  std::vector<FolderEntry> entries;
  // A folder that cannot be listed, or only in part, gives no entries and is walked as empty.
  listFolder(SlashJoin(root_path, prefix), entries);
  for (const FolderEntry& entry : entries) {
    std::string relative_path = SlashJoin(prefix, entry.name);
    if (entry.isFolder) {
      walk(root_path, relative_path, process_fun, handFoldersOver);
      if (!handFoldersOver) continue;
    }
    process_fun(root_path, relative_path);
  }
}

}  // namespace

std::string SlashJoin(std::string_view first, std::string_view second) {
  // Both empty gives "", rather than the "." that cleaning an empty text would give.
  if (first.empty() && second.empty()) return "";
  if (first.empty()) return cleanSlashPath(second);
  if (second.empty()) return cleanSlashPath(first);
  std::string joined;
  joined.reserve(first.size() + 1 + second.size());
  joined.append(first).push_back('/');
  joined.append(second);
  // For example, ("a/b", "../c") joins to "a/b/../c" and cleans to "a/c".
  return cleanSlashPath(joined);
}

bool listFolder(const std::string& path, std::vector<FolderEntry>& entries) {
  entries.clear();
  DIR* folder = ::opendir(path.c_str());
  if (!folder) return false;
  bool complete = true;
  for (;;) {
    // errno is cleared so that a null from readdir tells the listing's end (errno still 0) from a
    // read error.
    errno = 0;
    const dirent* item = ::readdir(folder);
    if (!item) {
      complete = errno == 0;
      break;
    }
    std::string_view name = item->d_name;
    if (name == "." || name == "..") continue;
    // A link never reports DT_DIR and fstatat does not follow it, so no link to a folder is
    // descended.
    bool isFolder = item->d_type == DT_DIR;
    if (item->d_type == DT_UNKNOWN) {
      // Some file systems leave the kind open in the listing.
      struct stat status;
      isFolder = ::fstatat(::dirfd(folder), item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(status.st_mode);
    }
    entries.push_back({std::string(name), isFolder});
  }
  ::closedir(folder);
  if (!complete) {
    entries.clear();
    return false;
  }
  // std::string compares as unsigned bytes: digits, upper case, lower case, then UTF-8 sequences.
  std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return true;
}

void Iterate_File(const std::string& root_path, const std::string& prefix, const ProcessFun& process_fun) {
  walk(root_path, prefix, process_fun, false);
}

void Iterate_Path(const std::string& root_path, const std::string& prefix, const ProcessFun& process_fun) {
  walk(root_path, prefix, process_fun, true);
}

}  // namespace file_utils
