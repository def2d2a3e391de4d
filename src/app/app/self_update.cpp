#include <algorithm>

#include "app/action_log/action_log.h"
#include "app/app/download.h"
#include "app/app/settings.h"
#include "app/app/update.h"
#include "app/app/update_steps.h"
#include "app/crypto_utils/md5.h"
#include "app/file_utils/sweep.h"
#include "app/logger/logger.h"
#include "app/utils/process.h"
#include "platform/base/separators.h"
#include "platform/files.h"

namespace app {

namespace {

constexpr const char* kLauncherExe = "QRVLauncher.exe";
constexpr const char* kNewLauncherExe = "QRVLauncher.exe.temp";
constexpr const char* kOldLauncherExe = "res\\temp\\OldLauncher.exe";

// The self-update then ends as a failed download does: the launcher keeps
// running as it is, and the player is told to try again.
base::Error failLikeADownload() {
  PostNetworkErrorTip();
  return base::Error("download failed");
}

}  // namespace

base::Error swapLauncherExecutable(const SwapSteps& steps) {
  logger::Log.Info("Launcher has updated, Move oldLauncher and rename newLauncher");
  // A failure here shows as a failure of the first step.
  platform::MakeFolders("res/temp", 0777);
  // The new executable is used as the old one was (the download gave it its own bits).
  platform::CopyPermissions(kLauncherExe, kNewLauncherExe);

  // The old executable keeps its place until the new one is renamed over it.
  bool linksRefused = false;
  base::Error kept = steps.link(kLauncherExe, kOldLauncherExe, linksRefused);
  // Only where no second name can be made is it moved away, which leaves the
  // folder without a launcher until the new one is in place.
  bool moved = false;
  if (kept && linksRefused) {
    kept = steps.rename(kLauncherExe, kOldLauncherExe);
    moved = !kept;
  }
  if (kept) logger::Log.Error("%s move to temp dir failed, error: %s", kLauncherExe, kept);
  // The rename replaces its target in one step, so this also works when the
  // old executable could not be kept.
  base::Error renamed = steps.rename(kNewLauncherExe, kLauncherExe);
  if (!renamed) return {};
  logger::Log.Error("%s.temp rename as %s failed, error: %s", kLauncherExe, kLauncherExe, renamed);
  if (moved) {
    if (base::Error back = steps.rename(kOldLauncherExe, kLauncherExe)) {
      logger::Log.Error("%s move back from temp dir failed, error: %s", kLauncherExe, back);
    }
  }
  return renamed;
}

base::Error updateLauncherSelf(const file_utils::Manifest& localManifest, const file_utils::Manifest& remoteManifest,
                               const std::string& latestVersion, std::int64_t totalBytes) {
  logger::Log.Info("start update launcher...");
  logger::Log.Info("Start download all the files in manifest");
  std::int64_t downloadBytes = 0;

  const file_utils::ManifestDiff diff = file_utils::DiffManifest(localManifest, remoteManifest);
  // The running executable is replaced only by the swap: a remote manifest
  // that lacks it (or names it otherwise) would leave no launcher to restart.
  file_utils::Manifest deletions = diff.delete_dic;
  deletions.erase(kLauncherExe);
  removeListed(deletions, "");
  file_utils::DeleteEmptyPathRecursive("./");

  file_utils::Manifest downloadDic = diff.create_dic;
  downloadDic.insert(diff.update_dic.begin(), diff.update_dic.end());

  bool hasUpdated = false;
  bool hasUpdateBinary = false;
  for (const auto& [key, info] : downloadDic) {
    const std::string fp = base::WithSeparator(key, '\\', '/');
    const std::string fileURL = base::Format("%s/%s/%s", LauncherOSSBaseURL, latestVersion, fp);
    std::string winPath = base::WithSeparator(fp, '/', '\\');
    // Only the executable at the top of the folder: the running one is never written.
    const bool isBinary = winPath == kLauncherExe;
    if (isBinary) {
      winPath = kNewLauncherExe;
      hasUpdateBinary = true;
    }
    if (downloadUpdateFile(winPath, fileURL, downloadBytes, totalBytes, info.Size)) {
      return base::Error("download failed");
    }

    std::string md5;
    std::int64_t size = 0;
    base::Error digestError = file_utils::GetFileMd5(platform::NativePath(winPath), md5, size);
    if (md5 != info.Md5) {
      logger::Log.Warn("download file complete, but file md5 not match, file: %s, local: %s, server: %s, err: %v",
                       winPath, md5, info.Md5, digestError);
      // A launcher that is not the published one is never started in place of this one.
      if (isBinary && !crypto_utils::SameDigest(md5, info.Md5)) {
        platform::RemovePath(winPath);
        return failLikeADownload();
      }
    }
    hasUpdated = true;
  }
  logger::Log.Info("Download completed");

  if (!hasUpdated) {
    logger::Log.Info("launcher does not need to be updated");
    return {};
  }
  // A launcher that restarted after a failed swap would find the same
  // difference again and restart again, without end.
  if (hasUpdateBinary && swapLauncherExecutable({})) return failLikeADownload();

  logger::Log.Info("update launcher completed, restart launcher...");
  action_log::ActionLog.UpdateComplete("launcher", AppVersion.Load(), latestVersion, totalBytes);
  action_log::ActionLog.Close(AppVersion.Load());
  utils::startLauncher();
  endProcess(0);
  return {};
}

base::Error updateVersionLog(const std::string& latestVersion, const std::string& fp) {
  const std::string fileURL = base::Format("%s/%s/%s", LauncherOSSBaseURL, latestVersion, "versionlog/log.htm");
  logger::Log.Info("update version log, fileUrl: %s", fileURL);
  const std::string winPath = base::WithSeparator(fp, '/', '\\');
  // A counter of its own and no total: the page gets no progress of the notes.
  std::int64_t downloadBytes = 0;
  return downloadUpdateFile(winPath, fileURL, downloadBytes, 0, downloadBounds.versionLogBytes);
}

}  // namespace app
