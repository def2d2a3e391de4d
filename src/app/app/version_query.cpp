/*
 * Finds out, for the game or the launcher, which version is latest and how its files differ from
 * what is installed. queryVersion asks the API server for the latest version, fetches that
 * version's manifest from the product's download base through a copy on disk, and drops entries
 * that are never installed. It then walks the local folder to build the local manifest. The
 * outputs are cleared first and filled only after every step has succeeded, so callers get all
 * three or none. Each failure path logs and posts one error tip before it returns.
 */
#include "app/app/version_query.h"

#include "app/app/download.h"
#include "app/app/settings.h"
#include "app/app/version_reply.h"
#include "app/event/event.h"
#include "app/logger/logger.h"
#include "app/model/branch.h"
#include "app/utils/http.h"
#include "platform/files.h"

namespace app {

std::string launcherFolder = "./";

namespace {

using file_utils::Manifest;

// The fetched manifest lands here before decoding. It is removed only after a successful decode,
// so a copy that fails to decode is left in place.
const char kManifestCopy[] = "res/config/manifest.json";

enum class Product { Game, Launcher };

// What was read of the file; nothing when it cannot be opened.
std::string readWhole(const char* path) {
  std::string content;
  platform::ReadWholeFile(path, content);
  return content;
}

// The remote manifest of `version` below the product's download base, less
// the entries that the local filter keeps out: those are the player's own
// files (saved games, logs, configuration), never to be downloaded over; and
// for the launcher, less the files it removes itself.
base::Error fetchRemoteManifest(Product product, const std::string& downloadBase, const std::string& version,
                                Manifest& remoteManifest) {
  std::string manifestURL = base::Format("%s/%s/%s", downloadBase, version, "manifest.json");
  std::int64_t downloadBytes = 0;
  const std::int64_t bound = downloadBounds.manifestBytes;
  // The download is tried twice, and only the second failure posts the error tip.
  base::Error error = DownloadFile(manifestURL, kManifestCopy, downloadBytes, 0, bound);
  if (error) {
    logger::Log.Error("Launcher: download manifest error: %s", error);
    error = DownloadFile(manifestURL, kManifestCopy, downloadBytes, 0, bound);
    if (error) {
      logger::Log.Error("Launcher: download : ./res/config/manifest.json. error: %s", error);
      PostNetworkErrorTip();
      return error;
    }
  }
  Manifest decoded;
  if (base::Error decodeError = file_utils::DecodeManifest(readWhole(kManifestCopy), decoded)) {
    logger::Log.Error("Launcher: read download manifest.json error: %s", decodeError);
    PostNetworkErrorTip();
    return decodeError;
  }
  platform::RemovePath(kManifestCopy);
  const bool game = product == Product::Game;
  // Filtering right after decoding keeps the player's own files out of the diff, so they never
  // count as new or changed.
  std::erase_if(decoded, [&](const auto& entry) {
    return game ? !gameEntryInstalled(entry.first) : !launcherEntryInstalled(entry.first);
  });
  remoteManifest = std::move(decoded);
  return {};
}

base::Error queryVersion(Product product, Manifest& localManifest, Manifest& remoteManifest, std::string& version) {
  localManifest.clear();
  remoteManifest.clear();
  version.clear();
  const bool game = product == Product::Game;
  if (game) {
    logger::Log.Info("start query game version");
    logger::Log.Info("Request the game latest version");
  } else {
    logger::Log.Info("start query launcher version");
    logger::Log.Info("Request the launcher latest version");
  }
  // For the game, the API branch is the product branch mapped from AppBranch, or empty when there
  // is no mapping. The launcher sends AppBranch as it is.
  std::string branch = game ? model::GetQrvProductBranch(AppBranch).value_or("") : AppBranch;
  std::string url =
      base::Format("%s/v1/version/query?branch=%s&product=%s", APIServerBaseURL, branch, game ? "qrv" : "launcher");
  std::string resp;
  base::Error err = utils::HttpGet(url, resp);
  HTTPQueryVersionResponse ret;
  // The reply is decoded even when the request failed, so both errors reach the same log line. A
  // nonzero code from the server counts as a failure too.
  base::Error decodeErr = DecodeQueryVersionResponse(resp, ret);
  if (err || decodeErr || ret.Code != 0) {
    if (game) {
      logger::Log.Error("Launcher: query version error: %v, unmarshal error: %v, resp: %+v", err, decodeErr, resp);
    } else {
      logger::Log.Error("Launcher: query launcher version error: %v, unmarshal error: %v, resp: %+v", err, decodeErr,
                        resp);
    }
    PostNetworkErrorTip();
    return base::Error(game ? "query game version failed" : "query launcher version failed");
  }
  // The manifest path uses the dotted four-number text. For example, major 1, minor 2, micro 0 and
  // hotfix 7 give 1.2.0.7.
  std::string latest = VersionText(ret.Data);
  if (game) {
    logger::Log.Info("game version info. local: %s, server: %s", AppVersion.Load(), latest);
  } else {
    logger::Log.Info("launcher latest version: %s", latest);
  }

  Manifest remote;
  if (base::Error error = fetchRemoteManifest(product, game ? QrvOSSBaseURL : LauncherOSSBaseURL, latest, remote)) {
    return error;
  }

  Manifest local;
  base::Error error;
  if (game) {
    logger::Log.Info("calc game localManifest");
    platform::MakeFolder("./qrv", 0777);  // an existing folder, or a file in the way, stays as it is
    error = file_utils::GenerateManifest("./qrv", gameManifestFilter, local);
    if (error) {
      logger::Log.Error("calc game localManifest error: %s", error);
      event::errorTip.postEvent("未知错误", "计算game本地Manifest失败。");
    }
  } else {
    logger::Log.Info("calc launcher localManifest");
    error = file_utils::GenerateManifest(launcherFolder, launcherManifestFilter, local);
    if (error) {
      logger::Log.Error("calc launcher localManifest error: %s", error);
      event::errorTip.postEvent("未知错误", "计算launcher本地Manifest失败。");
    }
  }
  // A remote manifest that was already fetched is dropped here, because the outputs stay empty on
  // any failure.
  if (error) return error;

  localManifest = std::move(local);
  remoteManifest = std::move(remote);
  version = std::move(latest);
  return {};
}

}  // namespace

base::Error queryGameVersion(Manifest& localManifest, Manifest& remoteManifest, std::string& newVersion) {
  return queryVersion(Product::Game, localManifest, remoteManifest, newVersion);
}

base::Error queryLauncherVersion(Manifest& localManifest, Manifest& remoteManifest, std::string& latestVersion) {
  return queryVersion(Product::Launcher, localManifest, remoteManifest, latestVersion);
}

}  // namespace app
