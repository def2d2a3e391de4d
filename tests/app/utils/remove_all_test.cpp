/*
 * Tests utils::RemoveAll on a temporary tree: it returns an empty error once a tree holding
 * read-only entries and a symlink is gone, and also when the path never existed. An entry it
 * cannot delete is named in the error, while its siblings are still removed.
 */
#include "app/utils/remove_all.h"

#include <filesystem>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testing_support::TempDir;

namespace {

TEST(RemoveAll, TreeWithReadOnlyEntries) {
  TempDir dir;
  dir.Write("temp/OldLauncher.exe", "old");
  dir.Write("temp/a/b/c.txt", "c");
  dir.Write("temp/a/empty/.keep", "");
  // The link is made before its target exists; the next write creates outside/, so the link is
  // live when RemoveAll meets it.
  fs::create_symlink(dir / "outside", dir / "temp/link");
  dir.Write("outside/kept.txt", "kept");
  fs::permissions(dir / "temp/OldLauncher.exe", fs::perms::owner_read);
  // With no write permission on a/b, c.txt cannot be unlinked until that folder's mode changes, so
  // success here requires RemoveAll to get past it.
  fs::permissions(dir / "temp/a/b", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_FALSE(utils::RemoveAll((dir / "temp").string()));
  EXPECT_FALSE(fs::exists(dir / "temp"));
  EXPECT_EQ(dir.Read("outside/kept.txt"), "kept");  // a link is removed, never followed
}

TEST(RemoveAll, MissingPathIsNoFailure) {
  TempDir dir;
  EXPECT_FALSE(utils::RemoveAll((dir / "missing").string()));
  // A path under a missing parent also counts as missing rather than as an error.
  EXPECT_FALSE(utils::RemoveAll((dir / "missing/below").string()));
}

// An entry that cannot be removed stops neither the others nor the caller.
TEST(RemoveAll, GoesOnPastWhatCannotBeRemoved) {
  TempDir dir;
  dir.Write("temp/stuck", "in use");
  dir.Write("temp/other", "x");
  dir.Write("temp/sub/more", "y");
  std::string stuck = (dir / "temp/stuck").string();
  if (std::system(("chattr +i '" + stuck + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no immutable attribute here, and permissions do not stop the owner or root";
  }
  base::Error error = utils::RemoveAll((dir / "temp").string());
  // The attribute is cleared before any assertion, because a failed ASSERT returns early and would
  // leave a file the temporary folder could not delete.
  std::system(("chattr -i '" + stuck + "'").c_str());
  ASSERT_TRUE(error);
  EXPECT_NE(error.Message().find("stuck"), std::string::npos) << error.Message();
  EXPECT_TRUE(fs::exists(dir / "temp/stuck"));
  EXPECT_FALSE(fs::exists(dir / "temp/other"));
  EXPECT_FALSE(fs::exists(dir / "temp/sub"));
}

}  // namespace
