#pragma once
// What has been published: version texts, where a product's versions lie
// below the publisher's folder, and the record of each branch's latest version.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace publisher {

// The four numbers of a version text "A.B.C.D": decimal digits without
// leading zeros, each within the signed 64-bit range, so that the launcher's
// "%d.%d.%d.%d" of the numbers gives the same text back.
std::optional<std::array<std::int64_t, 4>> ParseVersion(std::string_view text);

// The folder of a product's versions for a distribution branch, relative to
// the publisher's folder: "qrv/" + the storage name, or "launcher/" + the
// branch. None for an unknown product or branch.
std::optional<std::string> VersionsFolder(const std::string& product, const std::string& distributionBranch);

// The branch that the launcher's version query sends for the product: the
// product branch for the game, the distribution branch itself for the launcher.
std::optional<std::string> QueryBranch(const std::string& product, const std::string& distributionBranch);

// The latest version of a product for a query branch.
struct Release {
  std::string product;
  std::string branch;  // as the version query names it
  std::string version;
  std::string folder;  // relative to the publisher's folder
  std::string manifestHash;
  std::string buildType;
  std::string os;
  std::string arch;
};

// The state file below the publisher's folder; never served.
inline constexpr const char* kStateFile = "publisher-state.json";

// The latest release of (product, branch), or none when nothing is recorded.
// A state file that cannot be read or decoded fails.
base::Error FindLatest(const std::string& root, const std::string& product, const std::string& branch,
                       std::optional<Release>& release);

// Records the release as the latest of its (product, branch), replacing the
// state file atomically.
base::Error RecordLatest(const std::string& root, const Release& release);

}  // namespace publisher
