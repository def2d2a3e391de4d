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

base::Error swapLauncherExecutable(RenameFunction rename) {
  logger::Log.Info("Launcher has updated, Move oldLauncher and rename newLauncher");
  // A failure here shows as a failure of the first rename.
  platform::MakeFolders("res/temp", 0777);
  // The new executable is used as the old one was (the download gave it its own bits).
  platform::CopyPermissions(kLauncherExe, kNewLauncherExe);

  base::Error moved = rename(kLauncherExe, kOldLauncherExe);
  if (moved) logger::Log.Error("%s move to temp dir failed, error: %s", kLauncherExe, moved);
  // The rename replaces its target in one step, so this also works when the
  // old executable could not be moved away.
  base::Error renamed = rename(kNewLauncherExe, kLauncherExe);
  if (!renamed) return {};
  logger::Log.Error("%s.temp rename as %s failed, error: %s", kLauncherExe, kLauncherExe, renamed);
  if (!moved) {
    if (base::Error back = rename(kOldLauncherExe, kLauncherExe)) {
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
  removeListed(diff.delete_dic, "");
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
    if (downloadUpdateFile(winPath, fileURL, downloadBytes, totalBytes)) return base::Error("download failed");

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
  if (hasUpdateBinary && swapLauncherExecutable(platform::RenameReplacing)) return failLikeADownload();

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
  return downloadUpdateFile(winPath, fileURL, downloadBytes, 0);
}

}  // namespace app
