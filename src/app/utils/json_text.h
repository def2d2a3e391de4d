#pragma once
#include <string_view>

#include "app/utils/error.h"

namespace utils {

// What the JSON reader would let pass although it is not JSON: it skips a
// leading UTF-8 byte-order mark, and it takes a NUL byte for the end of the
// text. `what` names the document in the message ("manifest").
Error CheckJsonText(std::string_view content, std::string_view what);

}  // namespace utils
