#pragma once
#include <string>
#include <sys/types.h>

#include "support/temp_dir.h"

namespace testing_support {

// A running process with a chosen image name (a copy of sleep), ended with
// the object.
class NamedProcess {
 public:
  NamedProcess(const TempDir& dir, const std::string& name);
  ~NamedProcess();
  NamedProcess(const NamedProcess&) = delete;
  NamedProcess& operator=(const NamedProcess&) = delete;

 private:
  pid_t pid_;
};

}  // namespace testing_support
