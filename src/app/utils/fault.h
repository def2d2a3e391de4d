#pragma once
#include <exception>
#include <string>

namespace utils {

// The text of a fatal error: an exception's message, or a thrown text as it is.
std::string FaultText(std::exception_ptr fault);

// The entry's handler for a fatal error raised on the main thread: one ERROR
// line whose message is the fault's text exactly as it stands.
void recoverAndLog(std::exception_ptr fault);

// From now on a fault that no handler catches, on any thread, is written to
// standard error and ends the process with exit code 2.
void InstallFaultReporter();

}  // namespace utils
