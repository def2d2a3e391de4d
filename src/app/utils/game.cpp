#include "app/utils/game.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/app/settings.h"
#include "app/logger/logger.h"
#include "app/model/branch.h"
#include "platform/process.h"

namespace utils {

namespace {

constexpr char kGameFolder[] = "qrv/WindowsNoEditor";

}  // namespace

base::Error startGame() {
  // The launcher's own working directory never changes: the game gets its
  // folder as the new process's working directory instead. A folder that
  // cannot be entered leaves the lookup and the start in the current one.
  std::error_code ec;
  bool enterable = std::filesystem::is_directory(kGameFolder, ec) && ::access(kGameFolder, X_OK) == 0;

  platform::StartOptions options;
  // Start-up has ended the launcher for a branch without a row.
  options.args = model::GetLaunchParams(app::AppBranch).value_or(std::vector<std::string>{});
  if (enterable) options.workingDirectory = kGameFolder;
  base::Error err = platform::Start("qrv.exe", options);
  if (err) logger::Log.Error("Start Game error: %s", err.Message());
  return err;
}

}  // namespace utils
