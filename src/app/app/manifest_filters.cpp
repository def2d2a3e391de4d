// The manifest filters, in a file of their own: the publisher leaves out
// what they keep out and links them without the rest of the update engine.
#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "app/app/version_query.h"
#include "platform/base/separators.h"

namespace app {

namespace {

bool hasExcludedPrefix(const std::string& relative_path, std::initializer_list<std::string_view> prefixes) {
  const std::string path = base::WithSeparator(relative_path, '\\', '/');
  return std::any_of(prefixes.begin(), prefixes.end(),
                     [&](std::string_view prefix) { return path.starts_with(prefix); });
}

// Launcher files that this launcher removes itself (res/temp at every start,
// the manifest copy after every fetch) never reach a local manifest, so a
// remote entry for them would be new at every start, fetched and followed by
// a restart, without end.
bool removedByTheLauncher(const std::string& key) {
  const std::string path = base::WithSeparator(key, '\\', '/');
  return path.starts_with("res/temp/") || path == "res/config/manifest.json";
}

}  // namespace

bool launcherManifestFilter(const std::string&, const std::string& relative_path) {
  return !hasExcludedPrefix(relative_path, {"log/", "qrv/", "res/config/conf.json", "res/config/version",
                                            "QRVLauncher.exe.temp", "uninst.exe"});
}

bool gameManifestFilter(const std::string&, const std::string& relative_path) {
  return !hasExcludedPrefix(relative_path, {"WindowsNoEditor/qrv/Saved/", "WindowsNoEditor/Engine/Saved/"});
}

bool gameEntryInstalled(const std::string& key) { return gameManifestFilter("", key); }

bool launcherEntryInstalled(const std::string& key) {
  return launcherManifestFilter("", key) && !removedByTheLauncher(key);
}

}  // namespace app
