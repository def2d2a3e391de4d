/*
 * Exercises the file helpers of `platform` on real files below a temporary folder: folder
 * creation, whole-file reads, marking programs executable, copying permission bits and making a
 * second name for a file. Most tests are tables of cases run in a loop. `MakeFolders` and
 * `MarkProgramExecutable` share one folder across their cases. `CopyPermissions` and the first
 * `LinkReplacing` test build a fresh `TempDir` for each case. Paths handed to the helpers often
 * keep backslashes, which the helpers must treat as separators.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

// The cases share one folder, so "exists" is made beforehand and "file" is a plain file that every
// path through it must fail on; "d\\e\\f\\" must yield the folder d/e/f, so backslashes count as
// separators.
TEST(MakeFolders, ChainsBackslashesAndThingsInTheWay) {
  TempDir dir;
  dir.Write("file", "x");
  std::filesystem::create_directories(dir / "exists");
  struct Case {
    std::string path;  // below the temporary folder
    bool ok;
    std::string folder;  // then a folder here
  } cases[] = {
      {"a/b/c", true, "a/b/c"},         {"d\\e\\f\\", true, "d/e/f"}, {"exists", true, "exists"},
      {"exists/", true, "exists"},      {"file", false, ""},          {"file/sub", false, ""},
      {"file\\sub\\deeper", false, ""},
  };
  for (const Case& c : cases) {
    // Appending "" puts a trailing separator on the folder, so `c.path` is joined as plain text
    // and keeps its backslashes for `MakeFolders` to split.
    base::Error error = platform::MakeFolders((dir.Path() / "").string() + c.path, 0755);
    // An error converts to true when set, so the successful cases must return an empty error.
    EXPECT_EQ(static_cast<bool>(error), !c.ok) << c.path << " " << error.Message();
    if (c.ok) {
      EXPECT_TRUE(std::filesystem::is_directory(dir / c.folder)) << c.path;
    }
  }
  // The failed cases must leave the blocking file's content as it was.
  EXPECT_EQ(dir.Read("file"), "x");
}

TEST(ReadWholeFile, WholeContentOrNothing) {
  TempDir dir;
  // The NUL byte at index 123 shows that the content is kept by length and not cut at the first
  // zero byte.
  std::string big(200000, 'b');
  big[123] = '\0';
  dir.Write("sub/big", big);
  std::string content = "stale";
  // The backslash before "big" must act as a separator, and a successful read replaces the "stale"
  // text entirely.
  ASSERT_FALSE(platform::ReadWholeFile((dir / "sub").string() + "\\big", content));
  EXPECT_EQ(content, big);
  content = "stale";
  base::Error error = platform::ReadWholeFile((dir / "missing").string(), content);
  // On failure the output is cleared rather than left "stale".
  ASSERT_TRUE(error);
  EXPECT_EQ(content, "");
  error = platform::ReadWholeFile((dir / "sub").string(), content);
  EXPECT_TRUE(error);  // a folder does not read
  EXPECT_EQ(content, "");
}

// A file starting with "#!" or the four bytes 0x7f "ELF" gains an execute bit for each class that
// can read it (0644 to 0755, 0600 to 0700, 0640 to 0750). A three-byte "\x7fEL", a lone "#", plain
// text and an empty file keep their mode, and none of these cases is an error.
TEST(MarkProgramExecutable, ProgramsOnlyWhereReadable) {
  TempDir dir;
  struct Case {
    std::string content;
    mode_t before, after;
  } cases[] = {
      {"#!/bin/sh\n", 0644, 0755},
      {"#!", 0600, 0700},
      {std::string("\x7f"
                   "ELF",
                   4),
       0640, 0750},
      {std::string("\x7f"
                   "EL",
                   3),
       0644, 0644},
      {"#", 0644, 0644},
      {"plain", 0644, 0644},
      {"", 0644, 0644},
  };
  for (const Case& c : cases) {
    // The same file is rewritten for each case, and `chmod` resets its mode so the result depends
    // on this case alone.
    auto path = dir.Write("program", c.content);
    ::chmod(path.c_str(), c.before);
    ASSERT_FALSE(platform::MarkProgramExecutable(path.string())) << c.content;
    struct stat status {};
    ::stat(path.c_str(), &status);
    // Masking with 0777 drops the file-type bits from `st_mode`.
    EXPECT_EQ(status.st_mode & 0777, c.after) << c.content;
  }
}

TEST(CopyPermissions, GivesTheTargetTheSourcesBitsOrFails) {
  struct Case {
    std::string name;
    std::string from;  // below the temporary folder, '\\' allowed
    std::string to;
    std::filesystem::perms sourcePerms;
    bool fails;
  };
  // The set_uid case shows that special bits are copied along with the ordinary ones.
  const std::filesystem::perms setuid = std::filesystem::perms::set_uid | std::filesystem::perms::owner_all;
  const Case cases[] = {
      {"an executable", "old.exe", "new.exe", std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec,
       false},
      {"a read-only file", "old.exe", "new.exe", std::filesystem::perms::owner_read, false},
      {"special bits", "old.exe", "new.exe", setuid, false},
      {"backslash paths", "sub\\old.exe", "sub\\new.exe", std::filesystem::perms::owner_all | std::filesystem::perms::others_exec, false},
      {"a missing source", "missing.exe", "new.exe", std::filesystem::perms::none, true},
      {"a missing target", "old.exe", "missing.exe", std::filesystem::perms::owner_all, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    // `native` turns backslashes into slashes only to build the fixture; the call under test still
    // receives the raw text with backslashes.
    auto native = [&](std::string path) {
      std::replace(path.begin(), path.end(), '\\', '/');
      return dir / path;
    };
    if (c.from != "missing.exe") {
      // `lexically_relative` turns the native path back into a name relative to the folder, which
      // is the form `Write` takes.
      dir.Write(native(c.from).lexically_relative(dir.Path()).string(), "old");
      std::filesystem::permissions(native(c.from), c.sourcePerms);
    }
    if (c.to != "missing.exe") {
      dir.Write(native(c.to).lexically_relative(dir.Path()).string(), "new");
      // The target starts as 0640, so a copy that changed nothing would fail the comparison.
      std::filesystem::permissions(native(c.to), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read);
    }

    base::Error error = platform::CopyPermissions((dir.Path() / c.from).string(), (dir.Path() / c.to).string());

    EXPECT_EQ(bool(error), c.fails) << error.Message();
    if (!c.fails) {
      // The whole permission set is compared, special bits included.
      EXPECT_EQ(std::filesystem::status(native(c.to)).permissions(), c.sourcePerms);
    }
  }
}

// True only when both paths exist and share a device and an inode, that is, when they are two
// names of one file.
bool SameFile(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {}, second {};
  return ::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

// Each case gets its own folder holding "old.exe" and "sub". The optional `prepare` step puts
// something at the target first: another file, a second link to the same file, or a folder.
TEST(LinkReplacing, MakesASecondNameInOneStepOrSaysWhy) {
  struct Case {
    std::string name;
    std::string to;  // below the temporary folder, '\\' allowed; the source is old.exe
    std::function<void(const TempDir&)> prepare;  // may be empty
    bool fails;
    bool linksRefused;
  };
  const Case cases[] = {
      {"a new name", "sub\\kept.exe", {}, false, false},
      {"over another file", "sub\\kept.exe", [](const TempDir& dir) { dir.Write("sub/kept.exe", "other"); }, false,
       false},
      {"over a second name of the same file", "sub\\kept.exe",
       [](const TempDir& dir) {
         std::filesystem::create_directories(dir / "sub");
         std::filesystem::create_hard_link(dir / "old.exe", dir / "sub/kept.exe");
       },
       false, false},
      {"over a folder", "sub\\kept.exe", [](const TempDir& dir) { dir.Write("sub/kept.exe/inside", "x"); }, true,
       false},
      {"into a missing folder", "missing\\kept.exe", {}, true, false},
      {"from a missing file", "sub\\kept.exe", [](const TempDir& dir) { std::filesystem::remove(dir / "old.exe"); },
       true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.Write("old.exe", "old");
    std::filesystem::create_directories(dir / "sub");
    if (c.prepare) c.prepare(dir);
    std::string to = c.to;
    std::replace(to.begin(), to.end(), '\\', '/');
    // The flag starts as the opposite of the expected value, so the check below proves that
    // `LinkReplacing` assigned it.
    bool linksRefused = !c.linksRefused;

    base::Error error = platform::LinkReplacing((dir.Path() / "old.exe").string(), (dir.Path() / "").string() + c.to,
                                                linksRefused);

    EXPECT_EQ(bool(error), c.fails) << error.Message();
    EXPECT_EQ(linksRefused, c.linksRefused);
    if (!c.fails) {
      // On success both names lead to the same inode, and the source content is unchanged.
      EXPECT_TRUE(SameFile(dir / "old.exe", dir / to));
      EXPECT_EQ(dir.Read("old.exe"), "old");
    }
    // Nothing is left beside the target, whatever the outcome.
    std::vector<std::string> names;
    // "sub" may hold at most the target itself; a temporary name left over from replacing the
    // target would make two entries.
    for (const auto& entry : std::filesystem::directory_iterator(dir / "sub")) {
      names.push_back(entry.path().filename().string());
    }
    EXPECT_LE(names.size(), 1u) << testing::PrintToString(names);
  }
}

// A link between two file systems is refused as one on a file system without
// links is: the caller then knows that no second name can be made.
TEST(LinkReplacing, RefusedAcrossFileSystems) {
  TempDir here;
  std::unique_ptr<TempDir> there;
  {
    // Pointing TMPDIR at /dev/shm only within this block places the second `TempDir` there, and
    // the variable is restored right after.
    testing_support::ScopedEnv tmp("TMPDIR", "/dev/shm");
    if (!std::filesystem::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
    there = std::make_unique<TempDir>();
  }
  struct stat a {}, b {};
  ASSERT_EQ(::stat(here.Path().c_str(), &a), 0);
  ASSERT_EQ(::stat(there->Path().c_str(), &b), 0);
  // On one device the link would succeed, so the test has nothing to show.
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the file system of the temporary folder";
  here.Write("old.exe", "old");

  bool linksRefused = false;
  base::Error error =
      platform::LinkReplacing((here.Path() / "old.exe").string(), (there->Path() / "kept.exe").string(), linksRefused);

  EXPECT_TRUE(error);
  EXPECT_TRUE(linksRefused);
  // A refused link leaves no file at the target.
  EXPECT_FALSE(std::filesystem::exists(there->Path() / "kept.exe"));
}

}  // namespace
