/*
 * Tests `ReadMachineGuid`, which tries a list of files in order and formats the first readable
 * one, and `ListNetworkInterfaces`, checked through the loopback interface.
 */
#include "platform/machine_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

// A missing file and a folder are skipped. Exactly 32 hex digits on the first line become
// 8-4-4-4-12 groups with their case kept. Any other first line, including 31 digits, is returned
// as it stands, and an empty file gives an empty identifier without error.
TEST(ReadMachineGuid, FromTheFirstSourceThatCanBeRead) {
  TempDir dir;
  auto missing = dir / "missing";
  auto folder = dir / "folder";  // opens, but cannot be read
  std::filesystem::create_directory(folder);
  struct Case {
    const char* name;
    const char* content;
    std::string guid;
  } cases[] = {
      {"machine-id with line end", "0123456789abcdef0123456789abcdef\n", "01234567-89ab-cdef-0123-456789abcdef"},
      {"without line end", "0123456789abcdef0123456789abcdef", "01234567-89ab-cdef-0123-456789abcdef"},
      {"upper case stays", "0123456789ABCDEF0123456789ABCDEF\n", "01234567-89AB-CDEF-0123-456789ABCDEF"},
      {"only the first line", "0123456789abcdef0123456789abcdef\nmore\n", "01234567-89ab-cdef-0123-456789abcdef"},
      {"not an identifier stands as it is", "not-a-machine-id\n", "not-a-machine-id"},
      {"31 digits", "0123456789abcdef0123456789abcde\n", "0123456789abcdef0123456789abcde"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    auto second = dir.Write("second", c.content);
    std::string guid = "stale";
    EXPECT_FALSE(platform::ReadMachineGuid({missing, folder, second}, guid)) << c.name;
    EXPECT_EQ(guid, c.guid) << c.name;
  }
  auto first = dir.Write("first", "ffffffffffffffffffffffffffffffff\n");
  std::string guid;
  // The first readable source wins even when a later one exists.
  ASSERT_FALSE(platform::ReadMachineGuid({first, dir / "second"}, guid));
  EXPECT_EQ(guid, "ffffffff-ffff-ffff-ffff-ffffffffffff");
}

TEST(ReadMachineGuid, NoSourceIsAFailure) {
  TempDir dir;
  std::filesystem::create_directory(dir / "folder");
  // With no readable source, the error names the last path tried and the output is cleared.
  for (const auto& last : {dir / "b", dir / "folder"}) {
    std::string guid = "stale";
    base::Error err = platform::ReadMachineGuid({dir / "a", last}, guid);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Message().find(last.string()), std::string::npos) << err.Message();
    EXPECT_EQ(guid, "");
  }
}

TEST(ListNetworkInterfaces, ListsTheLoopbackInterfaceOnce) {
  std::vector<platform::NetworkInterface> interfaces;
  ASSERT_FALSE(platform::ListNetworkInterfaces(interfaces));
  std::set<std::string> names;
  // Every interface name must appear only once.
  for (const auto& i : interfaces) EXPECT_TRUE(names.insert(i.name).second) << i.name;
  auto lo = std::find_if(interfaces.begin(), interfaces.end(), [](const auto& i) { return i.loopback; });
  if (lo == interfaces.end()) GTEST_SKIP() << "this machine lists no loopback interface";
  EXPECT_TRUE(lo->up);
  platform::IPAddress localhost;
  localhost.bytes = {127, 0, 0, 1};
  EXPECT_TRUE(std::any_of(lo->unicast.begin(), lo->unicast.end(),
                          [&](const auto& a) { return !a.v6 && a.bytes == localhost.bytes; }));
}

}  // namespace
