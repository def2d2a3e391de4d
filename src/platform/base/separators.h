#pragma once
// Manifest keys and URLs use '/', the launcher's destinations '\': the one
// conversion between the two.
#include <algorithm>
#include <string>

namespace base {

// The text with every `from` turned into `to`.
inline std::string WithSeparator(std::string text, char from, char to) {
  std::replace(text.begin(), text.end(), from, to);
  return text;
}

}  // namespace base
