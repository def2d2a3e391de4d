#pragma once
// The distribution-branch tables: storage name on the download server,
// product branch of the game's version query, and the game's arguments.
// A branch that is none of the known keys has no row and gets no value.
#include <optional>
#include <string>
#include <vector>

namespace model {

std::optional<std::string> GetQrvOSSName(const std::string& branchName);
std::optional<std::string> GetQrvProductBranch(const std::string& branchName);
std::optional<std::vector<std::string>> GetLaunchParams(const std::string& branchName);

}  // namespace model
