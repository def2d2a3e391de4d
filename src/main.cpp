// Entry, start-up and shut-down of the launcher process.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <string>
#include <unistd.h>

#include "app/action_log/action_log.h"
#include "app/app/settings.h"
#include "app/app/window.h"
#include "app/logger/logger.h"
#include "app/utils/fault.h"
#include "app/utils/process.h"
#include "app/utils/remove_all.h"
#include "platform/engine.h"
#include "platform/system.h"

namespace {

using logger::Log;

constexpr const char* kLauncherImage = "QRVLauncher.exe";
// A launcher started by a restart gives its starter this long to leave.
constexpr std::chrono::seconds kRestartGrace{10};

[[noreturn]] void endForUnknownBranch() {
  std::string message = "unknown distribution branch \"" + app::AppBranch + "\": the launcher cannot start\n";
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, message.data(), message.size());
  std::_Exit(1);
}

// Start-up, the entry and the window all run on this, the process's first thread.
void init() {
  // The report threads start before the log exists; the first report is filed after.
  action_log::InitActionLog(app::ReportURL());
  logger::InitLogger("log/launcher.log");  // without a log file the lines still reach standard output
  Log.Info("Start launcher");
  std::string systemVersion = utils::GetSystemVersion();
  int processors = platform::ProcessorCount();
  std::string user = utils::GetUserName();
  Log.Info("OS:%s, OS Version:%s, CPU:Num:%d Arch:%s, User:%s", platform::kOSName, systemVersion, processors,
           platform::kArchName, user);
  app::loadVersionFile();
  if (!app::loadConfig()) return;
  if (!app::completeDownloadBases()) endForUnknownBranch();
  action_log::ActionLog.Open(app::AppVersion.Load());
}

// A launcher started by a restart must not count its starter, which is still
// on its way out, as a second instance.
void awaitRestartingParent() {
  if (platform::ParentImageName() == kLauncherImage) platform::WaitForParentExit(kRestartGrace);
}

void runEntry() {
  awaitRestartingParent();
  if (utils::ProcExits(kLauncherImage)) {
    Log.Info("launcher has been started, close oneself");
    std::_Exit(0);
  }
  if (base::Error error = utils::RemoveAll("res/temp")) Log.Warn("remove temp dir failed, error: %s", error);
  app::ExecLauncher();
  Log.Info("Close launcher");
  action_log::ActionLog.Close(app::AppVersion.Load());
}

// The end requests are held before any library initialises itself, as some
// start threads then: every thread of the process inherits them held.
[[gnu::used, gnu::section(".preinit_array")]] constexpr void (*holdEndRequestsFirst)(int, char**, char**) =
    [](int, char**, char**) { platform::HoldEndRequests(); };

}  // namespace

int main() {
  utils::InstallFaultReporter();
  // Writes to a closed standard output or a dropped connection fail as values.
  std::signal(SIGPIPE, SIG_IGN);
  app::initAppGlobals();
  init();
  try {
    runEntry();
  } catch (...) {
    // A fatal error of the entry: its text is the process's last line, and
    // the process still ends in order.
    utils::recoverAndLog(std::current_exception());
  }
  // Report and update threads may still run: no static destructor may run under them.
  std::_Exit(0);
}
