#pragma once
// The process frame: the running-program check, the launcher restart, the
// path test and the system facts of the start-up line.
#include <string>

#include "platform/base/error.h"

namespace utils {

// Whether a program of this image name runs; for "QRVLauncher.exe", whether
// another launcher runs besides this one. Blocks until the check is done.
bool ProcExits(const std::string& strExeName);

// Starts a new launcher without waiting for it.
base::Error startLauncher();

// Whether the path exists, as a file or a folder.
bool IsExist(const std::string& fileAddr);

// "USERNAME@USERDOMAIN" as the environment gives them; USER stands in for a
// missing or empty USERNAME.
std::string GetUserName();

// The OS version text, "%d.%d(%d)".
std::string GetSystemVersion();

}  // namespace utils
