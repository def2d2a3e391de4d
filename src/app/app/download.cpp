/*
 * Downloads one URL into a local file while posting progress events, and wraps that in a download
 * that tries twice. DownloadFile prepares the folder, parses the URL, starts the client's download
 * and polls it on a tick grid. downloadBytes is the running total across an update's files and
 * grows only when an attempt succeeds.
 */
#include "app/app/download.h"

#include <algorithm>
#include <chrono>

#include "app/app/settings.h"
#include "app/event/event.h"
#include "app/file_utils/manifest.h"
#include "app/logger/logger.h"
#include "platform/base/separators.h"
#include "platform/files.h"
#include "platform/url.h"

namespace app {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kTick(100);

// Makes sure of the folder part of localPath (trailing separator kept).
base::Error makeDestinationFolder(const std::string& url, const std::string& localPath) {
  // Either separator counts; a path with none lies in the current folder and needs no folder made.
  auto cut = localPath.find_last_of("\\/");
  if (cut == std::string::npos) return {};
  std::string folder = localPath.substr(0, cut + 1);
  if (file_utils::IsPathExist(platform::NativePath(folder))) return {};
  base::Error error = platform::MakeFolders(folder, 0777);
  if (error) logger::Log.Error("Download: %s, create folder: %s, error: %s", url, folder, error);
  return error;
}

}  // namespace

DownloadBounds downloadBounds;

void PostNetworkErrorTip() { event::errorTip.postEvent("网络连接有误", "请检查网络连接，再尝试重新启动游戏。"); }

base::Error DownloadFile(const std::string& url, const std::string& localPath, std::int64_t& downloadBytes,
                         std::int64_t totalBytes, std::int64_t maxBytes) {
  if (base::Error error = makeDestinationFolder(url, localPath)) return error;

  platform::RequestURL request;
  if (base::Error error = platform::ParseRequestURL(url, request)) {
    logger::Log.Error("Download: %s , error: %s", url, error);
    return error;
  }
  logger::Log.Info("Downloading %v...", request.canonical);
  auto download = downloadClient->Do(request, localPath, maxBytes);

  // Ticks on a fixed 100 ms grid; a tick missed while the page was busy is
  // dropped, so the page never gets more than ten a second.
  const auto start = Clock::now();
  auto next = start + kTick;
  while (!download->WaitUntil(next)) {
    // The bytes shown are the earlier files' total plus this file's bytes so far.
    event::download.postEvent(downloadBytes + download->BytesComplete(), totalBytes, download->BytesPerSecond());
    auto now = Clock::now();
    // Integer division snaps to the grid: with start 0 and next 100, a wait that ends at 350 gives
    // max(200, 400) = 400, so the ticks at 200 and 300 are skipped.
    next = std::max(next + kTick, start + (now - start) / kTick * kTick + kTick);
  }

  if (const base::Error& error = download->Err()) {
    logger::Log.Error("Download: %s , error: %s", url, error);
    return error;
  }
  downloadBytes += download->BytesComplete();
  event::download.postEvent(downloadBytes, totalBytes, download->BytesPerSecond());
  logger::Log.Info("Download: %s, succeed. save to %s", url, download->Filename());
  return {};
}

base::Error downloadUpdateFile(const std::string& path, const std::string& fileURL, std::int64_t& downloadBytes,
                               std::int64_t totalBytes, std::int64_t maxBytes) {
  const std::string winPath = base::WithSeparator(path, '/', '\\');
  // A failed first attempt leaves downloadBytes unchanged, so the retry counts from the same
  // total.
  base::Error error = DownloadFile(fileURL, winPath, downloadBytes, totalBytes, maxBytes);
  if (!error) return {};
  logger::Log.Error("Launcher: download: %s, error: %s", winPath, error);
  error = DownloadFile(fileURL, winPath, downloadBytes, totalBytes, maxBytes);
  if (!error) return {};
  logger::Log.Error("Launcher: download: %s, error: %s", winPath, error);
  PostNetworkErrorTip();
  return error;
}

}  // namespace app
