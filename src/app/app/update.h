#pragma once
// The update run and the steps that change files: the launcher's self-update,
// the update notes and the game update. All run on the update thread.
#include <cstdint>
#include <string>

#include "app/file_utils/manifest.h"
#include "platform/base/error.h"

namespace app {

// The update run, once per process on the update thread.
void update();

// Brings ./qrv to remoteManifest; "download failed" when a file fails for good.
base::Error updateGame(const file_utils::Manifest& localManifest, const file_utils::Manifest& remoteManifest,
                       const std::string& latestVersion, std::int64_t totalBytes);

// Brings the launcher's folder to remoteManifest. Returns no error when there
// was nothing to download and "download failed" when a file failed for good,
// when the new executable is not the published one (its digest differs) or
// when it cannot take the old one's place; the network error-tip has then
// been posted and the running launcher stays. After any other download it
// restarts the launcher and ends the process.
base::Error updateLauncherSelf(const file_utils::Manifest& localManifest, const file_utils::Manifest& remoteManifest,
                               const std::string& latestVersion, std::int64_t totalBytes);

// Fetches the update notes of latestVersion into fp ('/'-separated).
base::Error updateVersionLog(const std::string& latestVersion, const std::string& fp);

// How the self-update ends the process once the new launcher has started:
// std::_Exit, so that nothing runs down under the threads still at work.
// Tests put a function of their own here.
extern void (*endProcess)(int code);

}  // namespace app
