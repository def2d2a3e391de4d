#include "platform/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

TEST(CopyPermissions, GivesTheTargetTheSourcesBitsOrFails) {
  struct Case {
    std::string name;
    std::string from;  // below the temporary folder, '\\' allowed
    std::string to;
    fs::perms sourcePerms;
    bool fails;
  };
  const fs::perms setuid = fs::perms::set_uid | fs::perms::owner_all;
  const Case cases[] = {
      {"an executable", "old.exe", "new.exe", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
       false},
      {"a read-only file", "old.exe", "new.exe", fs::perms::owner_read, false},
      {"special bits", "old.exe", "new.exe", setuid, false},
      {"backslash paths", "sub\\old.exe", "sub\\new.exe", fs::perms::owner_all | fs::perms::others_exec, false},
      {"a missing source", "missing.exe", "new.exe", fs::perms::none, true},
      {"a missing target", "old.exe", "missing.exe", fs::perms::owner_all, true},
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
      fs::permissions(native(c.from), c.sourcePerms);
    }
    if (c.to != "missing.exe") {
      dir.Write(native(c.to).lexically_relative(dir.Path()).string(), "new");
      fs::permissions(native(c.to), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }

    base::Error error = platform::CopyPermissions((dir.Path() / c.from).string(), (dir.Path() / c.to).string());

    EXPECT_EQ(bool(error), c.fails) << error.Message();
    if (!c.fails) EXPECT_EQ(fs::status(native(c.to)).permissions(), c.sourcePerms);
  }
}

}  // namespace
