#pragma once
// The built publisher (build/publisher) serving a folder on a free port of
// 127.0.0.1, for tests that need the whole server.
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class PublisherProcess {
 public:
  // Starts `publisher COMMAND --port 0 --root ROOT EXTRA...` and waits
  // (bounded) for its listening line. The server ends with the object, or
  // with the test program should that die first.
  explicit PublisherProcess(const std::filesystem::path& root, const std::vector<std::string>& extra = {},
                            const std::vector<std::string>& command = {"serve"});
  ~PublisherProcess();
  PublisherProcess(const PublisherProcess&) = delete;
  PublisherProcess& operator=(const PublisherProcess&) = delete;

  int Port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // What it has written so far.
  std::string Output();
  std::string ErrorOutput();
  // Waits (bounded) until its standard output holds `text`.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds bound = std::chrono::seconds(20));

  // Sends the signal and waits (bounded, then kills) for the end; the exit
  // code, or 128 + the signal that ended it.
  int Stop(int signal);

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool ended_ = false;
  int exitCode_ = -1;
  std::thread reader_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  std::string errorOutput_;
};

}  // namespace testing_support
