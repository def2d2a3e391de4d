#pragma once
// The empty-entry sweep: removes every empty folder and every zero-length
// file below a root in one post-order pass, writing what it removes to
// standard error. The root itself always stays.
#include <cstdint>
#include <string>

#include "platform/base/error.h"

namespace file_utils {

// Sweeps below root_path, then writes the two count lines. Never fails.
base::Error DeleteEmptyPathRecursive(const std::string& root_path);

// The sweep's per-entry step: removes SlashJoin(root_path, relative_path)
// when it (following links) is a folder without entries or a non-folder of
// size 0, counting the attempt whether or not the removal succeeds.
void delete_path(std::int64_t& del_dir_count, std::int64_t& del_file_count, const std::string& root_path,
                 const std::string& relative_path);

}  // namespace file_utils
