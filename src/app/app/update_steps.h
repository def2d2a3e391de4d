#pragma once
// What the update run's steps share, and the steps its tests reach one by one.
#include <cstdint>
#include <string>

#include "app/file_utils/manifest.h"
#include "platform/base/error.h"

namespace app {

// Removes the file (or empty folder) prefix + key of every key, write
// permission added first; failures are passed over.
void removeListed(const file_utils::Manifest& listed, const std::string& prefix);

// The sum of the sizes of a comparison's new and changed files, as the
// remote manifest gives them (zero and negative sizes included). A sum beyond
// the 64-bit range stops at its end instead of wrapping round.
std::int64_t totalSize(const file_utils::ManifestDiff& diff);

using RenameFunction = base::Error (*)(const std::string& from, const std::string& to);

// Puts the downloaded QRVLauncher.exe.temp in the place of QRVLauncher.exe,
// keeping the old executable as res/temp/OldLauncher.exe. The folder is never
// left without a QRVLauncher.exe: when the new one cannot take the place, the
// old one is put back. An error means the new executable is not in place.
base::Error swapLauncherExecutable(RenameFunction rename);

}  // namespace app
