#pragma once
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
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

// A program running beside the test (a server), its standard output and
// error gathered line by line. Ended (SIGTERM, then SIGKILL) with the object,
// and by the system when the test process dies.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, const ProcessOptions& options);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  std::vector<std::string> Lines();
  // Whether a line holding `part` has come while the program still runs.
  bool WaitForLine(const std::string& part, std::chrono::milliseconds bound);

 private:
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

}  // namespace testing_support
