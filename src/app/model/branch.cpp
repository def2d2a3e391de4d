/*
 * Maps a branch name to three per-branch values kept in fixed tables: the storage folder name, the
 * product branch and the game's argument list. Each getter builds its table, looks the name up and
 * returns a copy of the row, or no value for an unknown name. The storage and product tables agree
 * row by row: the base and dev branches map to themselves, the other three to one shared name.
 */
#include "app/model/branch.h"

#include <map>

#include "app/app/build_config.h"

namespace model {

namespace {

// The row's value is copied into the optional, so the caller keeps it after the temporary table is
// destroyed.
template <typename Value>
std::optional<Value> Lookup(const std::map<std::string, Value>& table, const std::string& branchName) {
  auto row = table.find(branchName);
  if (row == table.end()) return std::nullopt;
  return row->second;
}

// The tables are built anew at every lookup, so no caller can see what another
// did to an earlier result.
std::map<std::string, std::string> branchNameToOssDir() {
  return {{"windows_base", "windows_base"},
          {"windows_dev", "windows_dev"},
          {"windows_prod", "windows_union"},
          {"windows_zelk", "windows_union"},
          {"windows_ostrel", "windows_union"}};
}

std::map<std::string, std::string> branchNameToProductBranch() {
  return {{"windows_base", "windows_base"},
          {"windows_dev", "windows_dev"},
          {"windows_prod", "windows_union"},
          {"windows_zelk", "windows_union"},
          {"windows_ostrel", "windows_union"}};
}

std::map<std::string, std::vector<std::string>> branchNameToLaunchParams() {
  // Every row ends with this same -LMN argument built from the build's token, so each known branch
  // gets exactly four arguments.
  const std::string lmn = std::string("-LMN=") + app::build::kLMNToken;
  return {{"windows_base", {"-ServerName=SteamCn", "-LoginChannel=WexaUdb", "-noSteam", lmn}},
          {"windows_dev", {"-ServerName=Develop", "-LoginChannel=WexaUdb", "-noSteam", lmn}},
          {"windows_prod", {"-ServerName=SteamCn", "-LoginChannel=WexaUdb", "-noSteam", lmn}},
          {"windows_zelk", {"-ServerName=SteamCn", "-LoginChannel=GameZelk", "-noSteam", lmn}},
          {"windows_ostrel", {"-ServerName=SteamCn", "-LoginChannel=Ostrel", "-noSteam", lmn}}};
}

}  // namespace

std::optional<std::string> GetQrvOSSName(const std::string& branchName) {
  return Lookup(branchNameToOssDir(), branchName);
}

std::optional<std::string> GetQrvProductBranch(const std::string& branchName) {
  return Lookup(branchNameToProductBranch(), branchName);
}

std::optional<std::vector<std::string>> GetLaunchParams(const std::string& branchName) {
  return Lookup(branchNameToLaunchParams(), branchName);
}

}  // namespace model
