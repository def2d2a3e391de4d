/*
 * Tests the lookup tables that map a branch name to its storage name, product branch and launch
 * parameters. Known branches give values and every other name gives an empty result. Each call to
 * GetLaunchParams builds a new list.
 */
#include "app/model/branch.h"

#include <gtest/gtest.h>

#include "app/app/build_config.h"

namespace {

using model::GetLaunchParams;
using model::GetQrvOSSName;
using model::GetQrvProductBranch;

struct Row {
  const char* branch;
  const char* storage;
  const char* server;
  const char* channel;
};

TEST(BranchTables, EveryKnownBranch) {
  // "-LMN=" is 5 bytes, so the build token must be 32 for the parameter to be 37.
  const std::string lmn = std::string("-LMN=") + app::build::kLMNToken;
  ASSERT_EQ(lmn.size(), 37u);
  const Row rows[] = {
      {"windows_base", "windows_base", "-ServerName=SteamCn", "-LoginChannel=WexaUdb"},
      {"windows_dev", "windows_dev", "-ServerName=Develop", "-LoginChannel=WexaUdb"},
      {"windows_prod", "windows_union", "-ServerName=SteamCn", "-LoginChannel=WexaUdb"},
      {"windows_zelk", "windows_union", "-ServerName=SteamCn", "-LoginChannel=GameZelk"},
      {"windows_ostrel", "windows_union", "-ServerName=SteamCn", "-LoginChannel=Ostrel"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.branch);
    EXPECT_EQ(GetQrvOSSName(row.branch), row.storage);
    EXPECT_EQ(GetQrvProductBranch(row.branch), row.storage);
    // Parameter order is server, channel, "-noSteam", then the token.
    EXPECT_EQ(GetLaunchParams(row.branch), (std::vector<std::string>{row.server, row.channel, "-noSteam", lmn}));
  }
}

TEST(BranchTables, BranchesWithoutRow) {
  // Only exact names match: letter case, spaces, a storage name or a prefix all give nothing.
  for (const char* branch : {"", "Windows_Base", "windows_base ", " windows_base", "windows_union", "windows"}) {
    SCOPED_TRACE(branch);
    EXPECT_FALSE(GetQrvOSSName(branch));
    EXPECT_FALSE(GetQrvProductBranch(branch));
    EXPECT_FALSE(GetLaunchParams(branch));
  }
}

TEST(BranchTables, EachCallGivesItsOwnList) {
  auto first = GetLaunchParams("windows_zelk");
  auto second = GetLaunchParams("windows_zelk");
  // Changing the returned list leaves later and earlier results untouched.
  first->at(0) = "changed";
  EXPECT_EQ(second->at(0), "-ServerName=SteamCn");
  EXPECT_EQ(GetLaunchParams("windows_zelk")->at(0), "-ServerName=SteamCn");
}

}  // namespace
