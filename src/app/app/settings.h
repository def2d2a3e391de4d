#pragma once
// The process-wide settings. All but AppVersion are written during start-up,
// before any other thread reads them, and only read afterwards.
#include <memory>
#include <mutex>
#include <string>

namespace app {

// A text that one thread may replace while others read it: every read sees
// the old text or the new one whole.
class SharedText {
 public:
  explicit SharedText(std::string initial) : text_(std::move(initial)) {}
  std::string Load() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  void Store(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  std::string text_;
};

extern std::string APIServerBaseURL;
extern std::string AppBranch;
extern SharedText AppVersion;
extern bool IsEditor;
extern const std::string OSSBaseURL;
extern std::string LauncherOSSBaseURL;
extern std::string QrvOSSBaseURL;

// The report server's full URL.
std::string ReportURL();

// Derives the two download bases from OSSBaseURL; runs once before start-up.
void initAppGlobals();

}  // namespace app
