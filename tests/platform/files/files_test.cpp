#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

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
    base::Error error = platform::MakeFolders((dir.Path() / "").string() + c.path, 0755);
    EXPECT_EQ(static_cast<bool>(error), !c.ok) << c.path << " " << error.Message();
    if (c.ok) {
      EXPECT_TRUE(std::filesystem::is_directory(dir / c.folder)) << c.path;
    }
  }
  EXPECT_EQ(dir.Read("file"), "x");
}

TEST(ReadWholeFile, WholeContentOrNothing) {
  TempDir dir;
  std::string big(200000, 'b');
  big[123] = '\0';
  dir.Write("sub/big", big);
  std::string content = "stale";
  ASSERT_FALSE(platform::ReadWholeFile((dir / "sub").string() + "\\big", content));
  EXPECT_EQ(content, big);
  content = "stale";
  base::Error error = platform::ReadWholeFile((dir / "missing").string(), content);
  ASSERT_TRUE(error);
  EXPECT_EQ(content, "");
  error = platform::ReadWholeFile((dir / "sub").string(), content);
  EXPECT_TRUE(error);  // a folder does not read
  EXPECT_EQ(content, "");
}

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
    auto path = dir.Write("program", c.content);
    ::chmod(path.c_str(), c.before);
    ASSERT_FALSE(platform::MarkProgramExecutable(path.string())) << c.content;
    struct stat status {};
    ::stat(path.c_str(), &status);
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
    auto native = [&](std::string path) {
      std::replace(path.begin(), path.end(), '\\', '/');
      return dir / path;
    };
    if (c.from != "missing.exe") {
      dir.Write(native(c.from).lexically_relative(dir.Path()).string(), "old");
      std::filesystem::permissions(native(c.from), c.sourcePerms);
    }
    if (c.to != "missing.exe") {
      dir.Write(native(c.to).lexically_relative(dir.Path()).string(), "new");
      std::filesystem::permissions(native(c.to), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read);
    }

    base::Error error = platform::CopyPermissions((dir.Path() / c.from).string(), (dir.Path() / c.to).string());

    EXPECT_EQ(bool(error), c.fails) << error.Message();
    if (!c.fails) {
      EXPECT_EQ(std::filesystem::status(native(c.to)).permissions(), c.sourcePerms);
    }
  }
}

}  // namespace
