#pragma once
// res/config/conf.json and its decoding.
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace app {

struct appConfig {
  std::string APIServer;  // "apiserver"
  std::string Branch;     // "branch"
  bool IsEditor = false;  // "isEditor"
};

// Decodes one JSON object (or null) into `config`. Member names match exactly
// or else without regard to letter case; the later of two members wins; null
// leaves a field as it is; unknown members are ignored; a value of the wrong
// type, a byte-order mark, or anything after the value fails.
base::Error DecodeAppConfig(std::string_view content, appConfig& config);

}  // namespace app
