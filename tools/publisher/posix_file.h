#pragma once
// Small helpers over the system's file calls, for the publisher's own files.
#include <string>
#include <string_view>
#include <utility>

#include "platform/base/error.h"

namespace publisher {

// "OPERATION PATH: the system's text for the error number".
base::Error SystemError(std::string_view operation, const std::string& path, int error);

// Owns an open file descriptor; closes it with the object.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd();
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The whole content of a file. A missing file sets `missing` and is no failure.
base::Error ReadWholeFile(const std::string& path, std::string& content, bool& missing);

}  // namespace publisher
