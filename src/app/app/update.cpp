/*
 * Runs one update pass. It refuses while the game's process is running, then queries the game's
 * version and manifests, then, outside the editor, updates the launcher itself before the game.
 * Each query or step that fails has already logged and told the player, so the run just returns.
 * The game step is reached only after the launcher step has come back without error, or directly
 * in the editor.
 */
#include "app/app/update.h"

#include <cstdlib>
#include <limits>

#include "app/action_log/action_log.h"
#include "app/app/settings.h"
#include "app/app/update_steps.h"
#include "app/app/version_query.h"
#include "app/event/event.h"
#include "app/logger/logger.h"
#include "app/utils/process.h"
#include "platform/files.h"

namespace app {

void (*endProcess)(int code) = std::_Exit;

void removeListed(const file_utils::Manifest& listed, const std::string& prefix) {
  // No separator is added between prefix and key: the two are joined as they stand.
  for (const auto& [key, info] : listed) platform::RemovePath(prefix + key);
}

std::int64_t totalSize(const file_utils::ManifestDiff& diff) {
  std::int64_t total = 0;
  for (const file_utils::Manifest* files : {&diff.create_dic, &diff.update_dic}) {
    for (const auto& [key, info] : *files) {
      // On overflow the sum is pinned at the end that the offending size pushed it towards. For
      // example, INT64_MAX minus 10 plus a size of 20 stays at INT64_MAX. Later entries keep
      // adding from the pinned value.
      if (__builtin_add_overflow(total, info.Size, &total)) {
        total = info.Size > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
      }
    }
  }
  return total;
}

void update() {
  // The run ends before any network query when a process named qrv.exe is found, and the error tip
  // asks the player to close the game.
  if (utils::ProcExits("qrv.exe")) {
    event::errorTip.postEvent("检查更新失败", "游戏正在运行中，请关闭游戏后重试。");
    return;
  }
  event::localVersion.postEvent(AppVersion.Load());

  file_utils::Manifest localManifest;
  file_utils::Manifest remoteManifest;
  std::string latestGameVersion;
  if (queryGameVersion(localManifest, remoteManifest, latestGameVersion)) return;
  // The game diff is taken here, from the first query, and is used only after the launcher step.
  const file_utils::ManifestDiff gameDiff = file_utils::DiffManifest(localManifest, remoteManifest);

  if (IsEditor) {
    logger::Log.Info("current environment is editor, do not update launcher self.");
  } else {
    file_utils::Manifest localLauncherManifest;
    file_utils::Manifest remoteLauncherManifest;
    std::string latestLauncherVersion;
    if (queryLauncherVersion(localLauncherManifest, remoteLauncherManifest, latestLauncherVersion)) return;
    const file_utils::ManifestDiff launcherDiff =
        file_utils::DiffManifest(localLauncherManifest, remoteLauncherManifest);
    const std::int64_t launcherTotal = totalSize(launcherDiff);
    // Only a positive total starts the self-update, and its progress event carries the game's
    // latest version, not the launcher's.
    if (launcherTotal > 0) {
      action_log::ActionLog.Update("launcher", AppVersion.Load(), latestLauncherVersion, launcherTotal);
      event::ready.postEvent(latestGameVersion, launcherTotal);
      // Returns only when a file failed: after any download it ends the process.
      if (updateLauncherSelf(localLauncherManifest, remoteLauncherManifest, latestLauncherVersion, launcherTotal)) {
        return;
      }
    }
    // Launcher files that add up to nothing are not fetched, but they still
    // count as a new launcher version whose notes the player should see.
    if (AppVersion.Load() != latestGameVersion || !launcherDiff.create_dic.empty() ||
        !launcherDiff.update_dic.empty()) {
      if (updateVersionLog(latestLauncherVersion, "res/view/log.htm")) return;
    }
  }

  const std::int64_t gameTotal = totalSize(gameDiff);
  if (gameTotal > 0) {
    event::ready.postEvent(latestGameVersion, gameTotal);
    action_log::ActionLog.Update("game", AppVersion.Load(), latestGameVersion, gameTotal);
  }
  // Also with nothing to fetch: the game folder is swept and the version recorded.
  updateGame(localManifest, remoteManifest, latestGameVersion, gameTotal);
}

}  // namespace app
