#pragma once
#include <string>
#include <utility>

namespace base {

// An expected failure as a value: default-constructed means success.
// A failure keeps its message text, which may itself be empty.
class Error {
 public:
  Error() = default;
  explicit Error(std::string message) : failed_(true), message_(std::move(message)) {}

  explicit operator bool() const { return failed_; }
  const std::string& Message() const { return message_; }

  friend bool operator==(const Error&, const Error&) = default;

 private:
  bool failed_ = false;
  std::string message_;
};

}  // namespace base
