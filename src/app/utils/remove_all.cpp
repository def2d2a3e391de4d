/*
 * Deletes a path and everything under it depth-first, going on after failures and returning only
 * the first error met; a path already gone is no error.
 */
#include "app/utils/remove_all.h"

#include <filesystem>

namespace utils {

namespace fs = std::filesystem;

namespace {

void Remember(base::Error& first, const fs::path& path, const std::error_code& ec) {
  if (!first) first = base::Error("remove " + path.string() + ": " + ec.message());
}

void RemoveTree(const fs::path& path, base::Error& first) {
  std::error_code ec;
  fs::file_status status = fs::symlink_status(path, ec);
  if (ec) {
    if (ec != std::errc::no_such_file_or_directory) Remember(first, path, ec);
    return;
  }
  // Adds owner write permission so a read-only folder's entries can be removed; a link is skipped,
  // since the link itself, not its target, is removed.
  if (!fs::is_symlink(status)) fs::permissions(path, fs::perms::owner_write, fs::perm_options::add, ec);
  if (fs::is_directory(status)) {
    fs::directory_iterator entries(path, ec);
    if (ec) Remember(first, path, ec);
    for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) RemoveTree(entries->path(), first);
  }
  if (!fs::remove(path, ec) && ec) Remember(first, path, ec);
}

}  // namespace

base::Error RemoveAll(const std::string& path) {
  base::Error first;
  RemoveTree(path, first);
  return first;
}

}  // namespace utils
