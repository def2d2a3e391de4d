#pragma once
// The process-wide settings. All but AppVersion are written during start-up,
// before any other thread reads them, and only read afterwards.
#include <memory>
#include <mutex>
#include <string>

#include "platform/download_client.h"

namespace app {

// A text that one thread may replace while others read it: every read sees
// the old text or the new one whole.
class SharedText {
 public:
  explicit SharedText(std::string initial) : text_(std::move(initial)) {}
  std::string Load() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void Store(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

extern std::string APIServerBaseURL;
extern std::string AppBranch;
extern SharedText AppVersion;
extern bool IsEditor;
extern const std::string OSSBaseURL;
extern std::string LauncherOSSBaseURL;
extern std::string QrvOSSBaseURL;
// The client of every file download, held for the life of the process.
extern std::unique_ptr<platform::DownloadClient> downloadClient;

// The download client's settings: the build's User-Agent token, the
// environment's proxy (read at the first request), and the stall limit.
platform::DownloadSettings DownloadClientSettings();

// The report server's full URL.
std::string ReportURL();

// Derives the two download bases from OSSBaseURL and creates the download
// client; runs once before start-up.
void initAppGlobals();

// Start-up steps, in the order start-up runs them; each logs its own lines.
// AppVersion from res/config/version, when that exists.
void loadVersionFile();
// APIServerBaseURL, AppBranch and IsEditor from res/config/conf.json, when
// that exists; false when it does not decode (the settings then stay as
// they were).
bool loadConfig();
// Completes both download bases with the branch's parts; false for a branch
// without a row in the tables.
bool completeDownloadBases();

}  // namespace app
