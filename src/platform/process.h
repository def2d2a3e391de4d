#pragma once
// Starting other programs by the launcher's rules: a bare name is looked up in
// the working directory first and then along PATH, trying the PATHEXT
// extensions; arguments travel as an argument vector; the new process's
// standard streams are the null device unless given. The new process gets
// those three streams and no other descriptor, every signal at its default
// and no signal blocked.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"

namespace platform {

struct StartOptions {
  std::vector<std::string> args;             // the arguments after the name
  // The new process's working directory; empty: the launcher's own. A bare
  // name is looked up there first (instead of in the launcher's own), then
  // along PATH.
  std::filesystem::path workingDirectory;
  bool hideWindow = false;                   // kept for the callers' intent; no window system effect here
};

// The file a bare program name resolves to, or the "exec: ..." failure.
base::Error LookPath(const std::string& name, std::string& found);

// Starts the program and returns as soon as it exists; nothing waits for it.
base::Error Start(const std::string& name, const StartOptions& options);

struct RunResult {
  std::string output;       // standard output; with combined capture, standard error too, as it came
  std::string errorOutput;  // standard error alone, either way
};

// Runs the program to its end, feeding `input` to its standard input. A
// non-zero exit is the failure "exit status N".
base::Error Run(const std::string& name, const StartOptions& options, std::string_view input,
                 bool combineErrorOutput, RunResult& result);

}  // namespace platform
