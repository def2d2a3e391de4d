/*
 * Tests of the walking helpers: SlashJoin, Iterate_File and Iterate_Path, which hand relative
 * paths to a callback, and listFolder. MakeTree builds a fixture whose names sort differently by
 * bytes than by letters and that holds three kinds of links. Walk records each relative path and
 * checks that the root reaches the callback unchanged. The expectations fix the rules: depth first
 * and in byte order, and links handed over as leaves. Iterate_Path gives folders after their
 * contents. A missing, unlistable or over-long folder is skipped without a report.
 */
#include "app/file_utils/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include "file_test_support.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using file_utils::SlashJoin;
using testing_support::TempDir;

TEST(SlashJoin, JoinsAndNormalises) {
  struct Case {
    const char* first;
    const char* second;
    const char* joined;
  };
  // Joining is lexical. "./" and "." segments drop, doubled and trailing slashes collapse, and
  // ".." removes the segment before it, as in "a/b" + "../c" giving "a/c". A ".." at "/" stays
  // "/", and one with nothing to remove is kept, so "a" + "../.." gives "..". A backslash is an
  // ordinary character.
  const Case cases[] = {
      {"./", "", "."},
      {"./qrv", "", "qrv"},
      {"./qrv", "a/b.txt", "qrv/a/b.txt"},
      {"./", "a/b.txt", "a/b.txt"},
      {"", "", ""},
      {"", "a", "a"},
      {"a", "", "a"},
      {".", ".", "."},
      {"a//b/", "./c/", "a/b/c"},
      {"a/b", "../c", "a/c"},
      {"a", "../..", ".."},
      {"../x", "y", "../x/y"},
      {"/", "..", "/"},
      {"/tmp//x/", "y", "/tmp/x/y"},
      {"a\\b", "c\\d", "a\\b/c\\d"},
      {"qrv", "..", "."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SlashJoin(c.first, c.second), c.joined) << '"' << c.first << "\" + \"" << c.second << '"';
  }
}

// Names whose byte order differs from their letter order, a nested folder,
// an empty folder, a hidden file and three kinds of links.
void MakeTree(const TempDir& dir) {
  // The two-byte name starts with a byte above the ASCII range, so it sorts after every ASCII
  // name.
  for (const char* name : {"b", "B", "a", "_", "10", "9", "\xC3\xA9", ".hidden", "A/z", "A/deep/x"}) {
    dir.Write(std::string("root/") + name, "x");
  }
  dir.Write("link-target/f", "x");
  fs::create_directories(dir / "root/empty");
  fs::create_directory_symlink(dir / "link-target", dir / "root/dirlink");
  fs::create_symlink(dir / "link-target/f", dir / "root/filelink");
  fs::create_symlink(dir / "missing", dir / "root/dangling");
}

// Accepts either iterate function; the EXPECT_EQ inside the callback proves the root string is
// passed through untouched on every call.
std::vector<std::string> Walk(void (*iterate)(const std::string&, const std::string&, const file_utils::ProcessFun&),
                              const std::string& root, const std::string& prefix = "") {
  std::vector<std::string> calls;
  iterate(root, prefix, [&](const std::string& root_path, const std::string& relative_path) {
    EXPECT_EQ(root_path, root);
    calls.push_back(relative_path);
  });
  return calls;
}

TEST(Iterate_File, HandsFilesOverDepthFirstInByteOrderAndNeverDescendsLinks) {
  TempDir dir;
  MakeTree(dir);
  // Byte order puts '.' before digits, digits before capitals, capitals before '_', and '_' before
  // lower case, so "10" precedes "9". All three links appear as plain entries and dirlink's target
  // file never does. The empty folder is absent because only files are handed over.
  std::vector<std::string> expected = {".hidden", "10", "9",        "A/deep/x", "A/z",      "B",       "_",
                                       "a",       "b",  "dangling", "dirlink",  "filelink", "\xC3\xA9"};
  // The root is passed with a trailing "//" and prefix "A" in the second call, so only A's subtree
  // is walked and each path keeps the "A/" start.
  EXPECT_EQ(Walk(file_utils::Iterate_File, (dir / "root").string()), expected);
  // The root is handed over as given; the prefix starts the relative paths.
  EXPECT_EQ(Walk(file_utils::Iterate_File, (dir / "root").string() + "//", "A"),
            (std::vector<std::string>{"A/deep/x", "A/z"}));
}

TEST(Iterate_Path, HandsFoldersOverAfterTheirContents) {
  TempDir dir;
  dir.Write("root/a/c.txt", "x");
  fs::create_directories(dir / "root/a/d");
  dir.Write("root/b.txt", "x");
  // Post-order: a/c.txt and the empty a/d come before a, and b.txt follows a's subtree.
  EXPECT_EQ(Walk(file_utils::Iterate_Path, (dir / "root").string()),
            (std::vector<std::string>{"a/c.txt", "a/d", "a", "b.txt"}));

  TempDir tree;
  MakeTree(tree);
  // Unlike Iterate_File, folders and the empty folder appear here; dirlink is still not entered.
  std::vector<std::string> expected = {".hidden", "10", "9", "A/deep/x", "A/deep",  "A/z",   "A",        "B",
                                       "_",       "a",  "b", "dangling", "dirlink", "empty", "filelink", "\xC3\xA9"};
  EXPECT_EQ(Walk(file_utils::Iterate_Path, (tree / "root").string()), expected);
}

TEST(Iterate, RelativeRootsGiveRelativePathsWithoutTheRoot) {
  TempDir dir;
  dir.Write("qrv/WindowsNoEditor/qrv.exe", "x");
  dir.Write("top.txt", "x");
  file_test::WorkingDirectory cwd(dir.Path());
  // A relative root gives paths relative to it. "./qrv" yields no "qrv/" start, while "./" yields
  // paths starting at the working directory, with no "./".
  EXPECT_EQ(Walk(file_utils::Iterate_File, "./qrv"), (std::vector<std::string>{"WindowsNoEditor/qrv.exe"}));
  EXPECT_EQ(Walk(file_utils::Iterate_File, "./"), (std::vector<std::string>{"qrv/WindowsNoEditor/qrv.exe", "top.txt"}));
}

TEST(Iterate, MissingOrFileRootContributesNothing) {
  TempDir dir;
  dir.Write("file", "x");
  // A missing path, a regular file and the empty string all give no callback at all rather than an
  // error.
  for (const std::string& root : {(dir / "missing").string(), (dir / "file").string(), std::string()}) {
    EXPECT_TRUE(Walk(file_utils::Iterate_File, root).empty()) << root;
    EXPECT_TRUE(Walk(file_utils::Iterate_Path, root).empty()) << root;
  }
}

TEST(Iterate, UnlistableFolderContributesNothing) {
  TempDir dir;
  dir.Write("root/a.txt", "x");
  dir.Write("root/locked/inner.txt", "x");
  dir.Write("root/z.txt", "x");
  ::chmod((dir / "root/locked").c_str(), 0);
  std::optional<std::string> walked = file_test::RunWithoutRoot(dir.Path(), [&] {
    std::string text;
    for (const auto& path : Walk(file_utils::Iterate_File, (dir / "root").string())) text += path + "\n";
    text += "--\n";
    for (const auto& path : Walk(file_utils::Iterate_Path, (dir / "root").string())) text += path + "\n";
    return text;
  });
  if (!walked) GTEST_SKIP() << "running as root and root could not be given up, so a folder cannot be made unlistable";
  // The unlistable folder drops out of the file walk, but Iterate_Path still hands over "locked"
  // itself, in its byte-order place.
  EXPECT_EQ(*walked, "a.txt\nz.txt\n--\na.txt\nlocked\nz.txt\n");
}

TEST(Iterate, FolderBeyondThePathLengthLimitContributesNothing) {
  // A listing fails for every user, root included, when the folder's path is
  // longer than the system accepts.
  TempDir dir;
  struct RemoveDeepTree {  // the file-system library cannot remove paths this long
    const TempDir& dir;
    ~RemoveDeepTree() { testing_support::RunProcess({"rm", "-rf", (dir / "root").string()}, {}); }
  } removeDeepTree{dir};
  // Twenty-five 200-byte components make a path of about 5,000 bytes.
  std::string component(200, 'd');
  fs::path deep = dir / "root";
  fs::create_directories(deep);
  int fd = ::open(deep.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // mkdirat and openat work relative to an open descriptor, so each call uses a short name even
  // when the full path is over the limit.
  for (int level = 0; level < 25; ++level) {  // about 5,000 bytes, beyond PATH_MAX
    ASSERT_EQ(::mkdirat(fd, component.c_str(), 0755), 0);
    int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    fd = next;
    ASSERT_GE(fd, 0);
  }
  int file = ::openat(fd, "deep.txt", O_WRONLY | O_CREAT, 0644);
  ::close(file);
  ::close(fd);
  dir.Write("root/shallow.txt", "x");

  // Only the shallow file comes back; the file at the bottom is never reached and no error stops
  // the walk.
  EXPECT_EQ(Walk(file_utils::Iterate_File, (dir / "root").string()), (std::vector<std::string>{"shallow.txt"}));
  std::vector<std::string> folders = Walk(file_utils::Iterate_Path, (dir / "root").string());
  // Some deep folders are still handed over as Iterate_Path leaves them, so the test requires at
  // least one of them plus shallow.txt last, and no deep.txt.
  ASSERT_GE(folders.size(), 2u);
  EXPECT_EQ(folders.back(), "shallow.txt");
  for (const std::string& path : folders) EXPECT_FALSE(path.ends_with("deep.txt")) << path;
}

TEST(ListFolder, SortsByBytesAndMarksOnlyRealFolders) {
  TempDir dir;
  MakeTree(dir);
  std::vector<file_utils::FolderEntry> entries;
  ASSERT_TRUE(file_utils::listFolder((dir / "root").string(), entries));
  std::string listed;
  for (const auto& entry : entries) listed += entry.name + (entry.isFolder ? "/ " : " ");
  // Only A and empty get the folder mark; dirlink points at a folder but is listed as a plain
  // entry, like the file and dangling links.
  EXPECT_EQ(listed, ".hidden 10 9 A/ B _ a b dangling dirlink empty/ filelink \xC3\xA9 ");
  // A failed listing returns false and leaves the vector empty, clearing the entries of the
  // earlier call.
  EXPECT_FALSE(file_utils::listFolder((dir / "nothing").string(), entries));
  EXPECT_TRUE(entries.empty());
}

}  // namespace
