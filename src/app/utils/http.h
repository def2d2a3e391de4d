#pragma once
// The plain GET of the version queries.
#include <string>

#include "platform/base/error.h"

namespace utils {

// The whole reply body whatever the status code; on a transport error the
// body is empty and the error says why.
base::Error HttpGet(const std::string& url, std::string& body);

}  // namespace utils
