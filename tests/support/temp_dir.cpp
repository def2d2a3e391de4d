/*
 * Makes a uniquely named folder under the system's temporary folder with mkdtemp, and reads and
 * writes files relative to it. On destruction it first gives the owner full rights throughout the
 * tree, so that remove_all can enter and delete folders a test made read-only.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "launcher-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so pattern holds the created path afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give write permission back wherever a test took it away.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Links are skipped because fs::permissions follows them by default, and would change their
    // targets, which may lie outside the folder.
    if (!it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  // The error_code overloads keep the destructor from throwing. A failed removal leaves the folder
  // behind.
  fs::remove_all(path_, ec);
}

fs::path TempDir::Write(std::string_view relative, std::string_view content) const {
  fs::path target = path_ / relative;
  fs::create_directories(target.parent_path());
  WriteFile(target, content);
  return target;
}

std::string TempDir::Read(std::string_view relative) const { return ReadFile(path_ / relative); }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void WriteFile(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  // A failure to open or to write shows only in the stream's state, which is checked once after
  // the write.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace testing_support
