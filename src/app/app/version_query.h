#pragma once
// The game's and the launcher's version queries: the latest version from the
// API server, its remote manifest from the download server, and the local
// manifest of the installed files.
#include <string>

#include "app/file_utils/manifest.h"
#include "platform/base/error.h"

namespace app {

// On failure both manifests are empty, the version is empty, the failure is
// logged and one error-tip has been posted.
base::Error queryGameVersion(file_utils::Manifest& localManifest, file_utils::Manifest& remoteManifest,
                             std::string& newVersion);
base::Error queryLauncherVersion(file_utils::Manifest& localManifest, file_utils::Manifest& remoteManifest,
                                 std::string& latestVersion);

// The folder whose files make the launcher's local manifest: "./", the
// working directory, which is the launcher's own folder. That one can always
// be walked, so tests point this elsewhere to see a walk that fails.
extern std::string launcherFolder;

// Whether a file below the launcher's folder / the game folder enters its
// local manifest. Neither reads root_path.
bool launcherManifestFilter(const std::string& root_path, const std::string& relative_path);
bool gameManifestFilter(const std::string& root_path, const std::string& relative_path);

// Whether an entry of a remote manifest is ever installed. The others are
// dropped right after decoding: what the filters keep out of the local
// manifests (the player's saved data, logs and configuration), and, beside
// the launcher, what it removes itself at every start.
bool gameEntryInstalled(const std::string& key);
bool launcherEntryInstalled(const std::string& key);

}  // namespace app
