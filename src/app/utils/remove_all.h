#pragma once
#include <string>

#include "platform/base/error.h"

namespace utils {

// Removes a file or a folder with everything in it, adding write permission
// where it is missing first. A missing path is no failure. Goes on past
// entries it cannot remove, so whatever can go is gone, and returns the
// first failure.
base::Error RemoveAll(const std::string& path);

}  // namespace utils
