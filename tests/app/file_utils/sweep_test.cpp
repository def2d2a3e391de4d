/*
 * Tests of file_utils::DeleteEmptyPathRecursive, which removes zero-length files and the folders
 * they leave empty below a root but keeps the root itself. Each test builds a tree in a temporary
 * folder and runs the sweep through Sweep, which collects the lines written to standard error. It
 * also fails the test if an error is returned. The result is compared with a list built by
 * WithCounts, which ends in the two count lines. The expected lists show the order: entries in
 * byte order, a folder's contents before the folder, and a folder emptied in the same pass removed
 * at once.
 */
#include "app/file_utils/sweep.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "file_test_support.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using Lines = std::vector<std::string>;

// Each "del" line and the two count lines come from standard error, split into lines, so every
// expectation compares whole output line by line.
Lines Sweep(const std::string& root) {
  return file_test::StdErrLines([&] { EXPECT_FALSE(file_utils::DeleteEmptyPathRecursive(root)); });
}

// The two blanks after each colon must match the output exactly; WithCounts({}, 0, 0) gives only
// "del_dir_count:  0" and "del_file_count:  0".
Lines WithCounts(Lines lines, int dirs, int files) {
  lines.push_back("del_dir_count:  " + std::to_string(dirs));
  lines.push_back("del_file_count:  " + std::to_string(files));
  return lines;
}

TEST(DeleteEmptyPathRecursive, NestedEmptyFoldersGoInnermostFirstInOnePass) {
  TempDir dir;
  fs::create_directories(dir / "qrv/a/b/c");
  // With the working directory at the temporary folder, the root "./qrv" is reported as "qrv/...",
  // without the leading "./".
  file_test::WorkingDirectory cwd(dir.Path());
  // Three folders go, innermost first (c, then b, then a), in a single call; qrv itself is the
  // root and stays, now empty.
  EXPECT_EQ(Sweep("./qrv"), WithCounts({"del dir:  qrv/a/b/c", "del dir:  qrv/a/b", "del dir:  qrv/a"}, 3, 0));
  EXPECT_TRUE(fs::exists(dir / "qrv"));
  EXPECT_TRUE(fs::is_empty(dir / "qrv"));
}

TEST(DeleteEmptyPathRecursive, ZeroLengthFilesGoThenTheirFolders) {
  TempDir dir;
  // only-empty holds nothing but zero-length files, the hidden one included, so it is removed once
  // they are gone.
  dir.Write("root/only-empty/x", "");
  dir.Write("root/only-empty/.hidden", "");
  // The one-byte file keeps keep/sub, and therefore keep, from being removed, while the
  // zero-length file beside it still goes.
  dir.Write("root/keep/sub/content", "1");
  dir.Write("root/keep/sub/zero", "");
  // Mode 0444 does not stop the removal: unlinking depends on the folder's write permission, not
  // on the file's own mode.
  fs::path readOnly = dir.Write("root/keep/read-only", "");
  ::chmod(readOnly.c_str(), 0444);
  dir.Write("root/one-byte", "1");
  std::string root = (dir / "root").string();

  // Four zero-length files and one folder are removed, so the counts are 1 folder and 4 files.
  EXPECT_EQ(Sweep(root), WithCounts({"del file:  " + root + "/keep/read-only", "del file:  " + root + "/keep/sub/zero",
                                     "del file:  " + root + "/only-empty/.hidden",
                                     "del file:  " + root + "/only-empty/x", "del dir:  " + root + "/only-empty"},
                                    1, 4));
  EXPECT_FALSE(fs::exists(dir / "root/only-empty"));
  EXPECT_FALSE(fs::exists(readOnly));
  EXPECT_EQ(dir.Read("root/keep/sub/content"), "1");
  EXPECT_EQ(dir.Read("root/one-byte"), "1");
  // A second sweep finds nothing more.
  EXPECT_EQ(Sweep(root), WithCounts({}, 0, 0));
}

// An empty root prints only zero counts and is kept; a missing root is not an error and prints the
// same zero counts.
TEST(DeleteEmptyPathRecursive, RootStaysAndAMissingRootOnlyCounts) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  EXPECT_EQ(Sweep((dir / "empty").string()), WithCounts({}, 0, 0));
  EXPECT_TRUE(fs::exists(dir / "empty"));
  EXPECT_EQ(Sweep((dir / "missing").string()), WithCounts({}, 0, 0));
}

// In a launcher layout, res/config stays because version has content, though conf.json goes. The 7
// folders are log, the five levels under qrv and res/temp; the 2 files are launcher.log and
// conf.json.
TEST(DeleteEmptyPathRecursive, LauncherRootSweepsEverythingWhateverFiltersSay) {
  TempDir dir;
  dir.Write("QRVLauncher.exe", "binary");
  dir.Write("res/config/conf.json", "");
  dir.Write("res/config/version", "1.0.0.0");
  fs::create_directories(dir / "res/temp");
  fs::create_directories(dir / "qrv/WindowsNoEditor/qrv/Saved/empty");
  dir.Write("log/launcher.log", "");
  file_test::WorkingDirectory cwd(dir.Path());
  EXPECT_EQ(Sweep("./"),
            WithCounts({"del file:  log/launcher.log", "del dir:  log", "del dir:  qrv/WindowsNoEditor/qrv/Saved/empty",
                        "del dir:  qrv/WindowsNoEditor/qrv/Saved", "del dir:  qrv/WindowsNoEditor/qrv",
                        "del dir:  qrv/WindowsNoEditor", "del dir:  qrv", "del file:  res/config/conf.json",
                        "del dir:  res/temp"},
                       7, 2));
  EXPECT_EQ(dir.Read("res/config/version"), "1.0.0.0");
  EXPECT_TRUE(fs::exists(dir / "QRVLauncher.exe"));
}

// Each link is judged by its target. A link to an empty folder counts as an empty folder, and a
// link to a zero-length file counts as such a file. Only the link itself is removed. Links to full
// targets and the dangling link stay.
TEST(DeleteEmptyPathRecursive, LinksFollowTheirTargetsButOnlyTheLinkGoes) {
  TempDir dir;
  fs::create_directories(dir / "targets/empty-folder");
  dir.Write("targets/full-folder/f", "1");
  dir.Write("targets/zero", "");
  dir.Write("targets/content", "1");
  fs::create_directories(dir / "root");
  fs::create_directory_symlink(dir / "targets/empty-folder", dir / "root/a-empty-folder");
  fs::create_directory_symlink(dir / "targets/full-folder", dir / "root/b-full-folder");
  fs::create_symlink(dir / "targets/zero", dir / "root/c-zero");
  fs::create_symlink(dir / "targets/content", dir / "root/d-content");
  fs::create_symlink(dir / "targets/missing", dir / "root/e-dangling");
  std::string root = (dir / "root").string();

  EXPECT_EQ(Sweep(root), WithCounts({"del dir:  " + root + "/a-empty-folder", "del file:  " + root + "/c-zero"}, 1, 1));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "root/a-empty-folder")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "root/c-zero")));
  EXPECT_TRUE(fs::is_symlink(dir / "root/b-full-folder"));
  EXPECT_TRUE(fs::is_symlink(dir / "root/d-content"));
  EXPECT_TRUE(fs::is_symlink(dir / "root/e-dangling"));
  // The targets themselves are untouched.
  EXPECT_TRUE(fs::is_directory(dir / "targets/empty-folder"));
  EXPECT_TRUE(fs::exists(dir / "targets/zero"));
}

TEST(DeleteEmptyPathRecursive, EntryThatCannotBeRemovedIsStillReportedAndCounted) {
  // An unlistable folder counts as empty: its line is written and it is
  // counted, and its removal fails because it has entries. A zero-length file
  // in a folder without write permission cannot be removed either.
  TempDir dir;
  dir.Write("root/locked/inner", "");
  dir.Write("root/sealed/zero", "");
  dir.Write("root/sealed/content", "1");
  ::chmod((dir / "root/locked").c_str(), 0);
  ::chmod((dir / "root/sealed").c_str(), 0555);
  std::string root = (dir / "root").string();
  // RunWithoutRoot gives an empty result when the process runs as root and cannot drop that,
  // because root could list and remove everything here.
  auto swept = file_test::RunWithoutRoot(dir.Path(), [&] { return file_test::Lines(Sweep(root)); });
  if (!swept)
    GTEST_SKIP() << "running as root and root could not be given up, so every entry can be listed and removed";
  // Both entries are reported and counted although both removals fail, as the checks on the next
  // lines confirm.
  EXPECT_EQ(*swept, file_test::Lines(
                        WithCounts({"del dir:  " + root + "/locked", "del file:  " + root + "/sealed/zero"}, 1, 1)));
  EXPECT_TRUE(fs::exists(dir / "root/locked/inner"));
  EXPECT_TRUE(fs::exists(dir / "root/sealed/zero"));
}

}  // namespace
