/*
 * Process-wide settings start as build defaults and are overwritten at start-up from files under
 * res/config. initAppGlobals derives the launcher and game download bases from OSSBaseURL.
 * completeDownloadBases then appends the branch's parts to those bases, so it must run after both
 * initAppGlobals and loadConfig, and each further call appends again. Only AppVersion sits behind
 * a lock, because other threads read it while it may change.
 */
#include "app/app/settings.h"

#include "app/app/build_config.h"
#include "app/app/config.h"
#include "app/logger/logger.h"
#include "app/model/branch.h"
#include "app/utils/process.h"
#include "platform/files.h"

namespace app {

std::string APIServerBaseURL = std::string("http://") + build::kAPIHost;
std::string AppBranch = "windows_zelk";
SharedText AppVersion("0.0.0.0");
bool IsEditor = false;
const std::string OSSBaseURL = std::string("http://") + build::kDownloadHost;
std::string LauncherOSSBaseURL;
std::string QrvOSSBaseURL;
std::unique_ptr<platform::DownloadClient> downloadClient;

std::string ReportURL() { return std::string("http://") + build::kReportHost + "/v1/report/log"; }

void initAppGlobals() {
  LauncherOSSBaseURL = OSSBaseURL + "/launcher";
  QrvOSSBaseURL = OSSBaseURL + "/qrv";
  downloadClient = std::make_unique<platform::DownloadClient>(DownloadClientSettings());
}

platform::DownloadSettings DownloadClientSettings() {
  platform::DownloadSettings settings;
  settings.userAgent = build::kDownloadUserAgent;
  return settings;
}

namespace {

// The whole file; a failure to read is not reported and leaves what was read
// before it.
std::string ReadWhole(const char* path) {
  std::string content;
  platform::ReadWholeFile(path, content);
  return content;
}

}  // namespace

void loadVersionFile() {
  if (!utils::IsExist("res/config/version")) return;
  // The version is the file's bytes as they are: nothing trimmed or checked.
  AppVersion.Store(ReadWhole("res/config/version"));
  logger::Log.Info("App read version: %s", AppVersion.Load());
}

bool loadConfig() {
  // A missing conf.json is not an error: the build defaults stay.
  if (!utils::IsExist("./res/config/conf.json")) return true;
  appConfig config;
  if (base::Error error = DecodeAppConfig(ReadWhole("./res/config/conf.json"), config)) {
    logger::Log.Error("App read conf.json error: %s", error);
    return false;
  }
  // These assignments run only after the whole file has decoded, so a bad file changes none of the
  // three settings.
  APIServerBaseURL = config.APIServer;
  AppBranch = config.Branch;
  IsEditor = config.IsEditor;
  logger::Log.Info("App APIServer: %s", APIServerBaseURL);
  logger::Log.Info("App branch: %s", AppBranch);
  return true;
}

bool completeDownloadBases() {
  LauncherOSSBaseURL = base::Format("%s/%s", LauncherOSSBaseURL, AppBranch);
  std::optional<std::string> storage = model::GetQrvOSSName(AppBranch);
  if (!storage) return false;
  QrvOSSBaseURL = base::Format("%s/%s", QrvOSSBaseURL, *storage);
  return true;
}

}  // namespace app
