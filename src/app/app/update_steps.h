#pragma once
// What the update run's steps share, and the steps its tests reach one by one.
#include <cstdint>
#include <functional>
#include <string>

#include "app/file_utils/manifest.h"
#include "platform/base/error.h"
#include "platform/files.h"

namespace app {

// Removes the file (or empty folder) prefix + key of every key, write
// permission added first; failures are passed over.
void removeListed(const file_utils::Manifest& listed, const std::string& prefix);

// The sum of the sizes of a comparison's new and changed files, as the
// remote manifest gives them (zero and negative sizes included). A sum beyond
// the 64-bit range stops at its end instead of wrapping round.
std::int64_t totalSize(const file_utils::ManifestDiff& diff);

// The file steps of the executable's swap, apart so that a test can stop the
// swap between any two of them.
struct SwapSteps {
  std::function<base::Error(const std::string& from, const std::string& to, bool& linksRefused)> link =
      platform::LinkReplacing;
  std::function<base::Error(const std::string& from, const std::string& to)> rename = platform::RenameReplacing;
};

// Puts the downloaded QRVLauncher.exe.temp in the place of QRVLauncher.exe,
// keeping the old executable as res/temp/OldLauncher.exe: a second name of it
// first, then the new one renamed over it, so that an end at any point leaves
// the old or the new launcher. Where files cannot have two names, the old one
// is moved away instead, and put back when the new one cannot take its place.
// An error means the new executable is not in place.
base::Error swapLauncherExecutable(const SwapSteps& steps);

}  // namespace app
