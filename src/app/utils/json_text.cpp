/*
 * Rejects two inputs the JSON reader would otherwise accept, a leading UTF-8 byte-order mark and
 * any NUL byte, naming the document in the message.
 */
#include "app/utils/json_text.h"

#include "app/logger/format.h"

namespace utils {

Error CheckJsonText(std::string_view content, std::string_view what) {
  if (content.starts_with("\xEF\xBB\xBF")) {
    return Error(logger::Format("%s starts with a byte-order mark, which is not JSON", what));
  }
  if (content.find('\0') != std::string_view::npos) {
    return Error(logger::Format("%s holds a NUL byte, which is not JSON", what));
  }
  return {};
}

}  // namespace utils
