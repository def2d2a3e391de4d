#include "app/app/settings.h"

#include "app/app/build_config.h"

namespace app {

std::string APIServerBaseURL = std::string("http://") + build::kAPIHost;
std::string AppBranch = "windows_zelk";
SharedText AppVersion("0.0.0.0");
bool IsEditor = false;
const std::string OSSBaseURL = std::string("http://") + build::kDownloadHost;
std::string LauncherOSSBaseURL;
std::string QrvOSSBaseURL;

std::string ReportURL() { return std::string("http://") + build::kReportHost + "/v1/report/log"; }

void initAppGlobals() {
  LauncherOSSBaseURL = OSSBaseURL + "/launcher";
  QrvOSSBaseURL = OSSBaseURL + "/qrv";
}

}  // namespace app
