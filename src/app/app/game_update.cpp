#include "app/app/download.h"
#include "app/app/settings.h"
#include "app/app/update.h"
#include "app/app/update_steps.h"
#include "app/event/event.h"
#include "app/file_utils/sweep.h"
#include "app/logger/logger.h"
#include "platform/base/separators.h"
#include "platform/files.h"

namespace app {

base::Error updateGame(const file_utils::Manifest& localManifest, const file_utils::Manifest& remoteManifest,
                       const std::string& latestVersion, std::int64_t totalBytes) {
  logger::Log.Info("start update game...");
  // As a rule the game query has made it already.
  platform::MakeFolder("./qrv", 0777);

  const file_utils::ManifestDiff diff = file_utils::DiffManifest(localManifest, remoteManifest);
  // A file that stays is listed again by the next run and removed then.
  removeListed(diff.delete_dic, "./qrv/");
  // After the deletions, so that the folders they emptied go too.
  file_utils::DeleteEmptyPathRecursive("./qrv");

  const std::size_t totalFileCnt = diff.create_dic.size() + diff.update_dic.size();
  logger::Log.Info("Start download files in manifest, need to download files count:%d", totalFileCnt);

  std::int64_t downloadBytes = 0;
  for (const file_utils::Manifest* files : {&diff.create_dic, &diff.update_dic}) {
    for (const auto& [key, info] : *files) {
      const std::string path = base::WithSeparator(key, '\\', '/');
      const std::string fileURL = base::Format("%s/%s/%s", QrvOSSBaseURL, latestVersion, path);
      const std::string winPath = "./qrv/" + base::WithSeparator(path, '/', '\\');
      // The player has had the network error-tip; the version stays the installed one.
      if (downloadUpdateFile(winPath, fileURL, downloadBytes, totalBytes, info.Size)) {
        return base::Error("download failed");
      }
    }
  }
  logger::Log.Info("Download completed");

  // A version file that cannot be written costs only the update notes being
  // fetched again at the next start: the game itself is in place.
  if (base::Error error = platform::WriteWholeFile("res/config/version", latestVersion, 0644)) {
    logger::Log.Error("Launcher: save version failed. error: %s", error);
  }
  logger::Log.Info("Ready to play");
  // Before "play", so that a report the player causes after it carries the new version.
  AppVersion.Store(latestVersion);
  event::play.postEvent(latestVersion, latestVersion);
  return {};
}

}  // namespace app
