#pragma once
// Facts about this machine and its processes.
#include <chrono>
#include <string>

namespace platform {

// The names of the system and the architecture this build runs on.
inline constexpr const char* kOSName = "linux";
#if defined(__x86_64__)
inline constexpr const char* kArchName = "amd64";
#elif defined(__aarch64__)
inline constexpr const char* kArchName = "arm64";
#else
inline constexpr const char* kArchName = "unknown";
#endif

// One line per running process: its image name and its pid.
std::string TaskList();

// The kernel release as "%d.%d(%d)" of major, minor and patch; empty when
// the system does not tell.
std::string SystemVersion();

// Logical processors this process may run on, taken once at process start.
int ProcessorCount();

// The image name of the parent process, empty when unknown.
std::string ParentImageName();

// Waits until the current parent process has ended, at most `limit`.
// Returns false when it is still there.
bool WaitForParentExit(std::chrono::milliseconds limit);

}  // namespace platform
