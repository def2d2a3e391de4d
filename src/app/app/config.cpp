/*
 * Reads conf.json text into appConfig with JsonScanner, mapping each member name to its index in
 * kConfigKeys and each index to the decoder of one field.
 */
#include "app/app/config.h"

#include "platform/base/json_scan.h"

namespace app {

namespace {

// Order matters: cases 0, 1 and 2 below stand for these names in this order.
constexpr std::string_view kConfigKeys[] = {"apiserver", "branch", "isEditor"};

}  // namespace

base::Error DecodeAppConfig(std::string_view content, appConfig& config) {
  base::JsonScanner scan(content, "conf.json");
  std::string name;
  return scan.Decode([&] {
    return scan.ObjectOrNull(name, "conf.json", [&] {
      switch (base::JsonMemberIndex(name, kConfigKeys)) {
        case 0:
          return scan.TextField(config.APIServer, "conf.json member \"apiserver\"");
        case 1:
          return scan.TextField(config.Branch, "conf.json member \"branch\"");
        case 2:
          return scan.BoolField(config.IsEditor, "conf.json member \"isEditor\"");
        default:
          return scan.Skip();
      }
    });
  });
}

}  // namespace app
