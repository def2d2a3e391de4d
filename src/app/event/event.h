#pragma once
// The events the launcher posts to its page. Each is one call of the page's
// global script function postEvent(name, data) on the main thread; a sender
// on another thread waits until the page's function has returned, so events
// reach the page one at a time and in the order they were posted.
#include <cstdint>
#include <string>

namespace event {

struct localVersionEvent {
  std::string name;
  void postEvent(const std::string& version) const;
};

struct readyEvent {
  std::string name;
  // A total of 2^31 or more does not fit the integer the page is given below
  // that: it reaches the page as an exact floating-point number instead.
  void postEvent(const std::string& remoteVersion, std::int64_t totalBytes) const;
};

struct downloadEvent {
  std::string name;
  // Nothing is posted when totalBytes is 0 or less.
  void postEvent(std::int64_t downloadBytes, std::int64_t totalBytes, double speed) const;
};

struct playEvent {
  std::string name;
  void postEvent(const std::string& localVersion, const std::string& remoteVersion) const;
};

struct errorTipEvent {
  std::string name;
  void postEvent(const std::string& title, const std::string& description) const;
};

extern const localVersionEvent localVersion;
extern const readyEvent ready;
extern const downloadEvent download;
extern const playEvent play;
extern const errorTipEvent errorTip;

}  // namespace event
