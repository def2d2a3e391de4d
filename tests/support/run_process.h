#pragma once
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace testing_support {

struct ProcessResult {
  int exitCode = -1;        // the exit status, or 128 + signal number
  std::string output;       // standard output
  std::string errorOutput;  // standard error
  bool timedOut = false;
};

struct ProcessOptions {
  std::filesystem::path workingDirectory;
  std::map<std::string, std::string> extraEnvironment;  // set on top of ours
  std::vector<std::string> removeEnvironment;
  std::chrono::milliseconds timeout{60000};
};

// Runs a program to its end, capturing both output streams; a program that
// outlives the timeout is killed.
ProcessResult RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options);

// Runs the current test again, alone, in a fresh run of this test program:
// for tests whose code under test ends its process. The environment tells
// the child run that it is one.
ProcessResult RunCurrentTestInChild(const ProcessOptions& options);

}  // namespace testing_support
