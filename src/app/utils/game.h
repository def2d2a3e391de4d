#pragma once
#include "platform/base/error.h"

namespace utils {

// Starts the game of the configured branch: "qrv.exe", looked up in the game
// folder qrv/WindowsNoEditor first and then along PATH, with the branch's four
// arguments, the game folder as its working directory and the null device as
// its standard streams. Does not wait for it. Logs a failure and returns it.
base::Error startGame();

}  // namespace utils
