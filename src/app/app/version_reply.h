#pragma once
// The API server's reply to a version query.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/error.h"

namespace app {

struct HTTPQueryVersion {
  std::string Product;      // "product"
  std::string Branch;       // "branch"
  std::string BuildType;    // "build_type"
  std::string OS;           // "os"
  std::string Arch;         // "arch"
  std::int64_t Major = 0;   // "major"
  std::int64_t Minor = 0;   // "minor"
  std::int64_t Micro = 0;   // "micro"
  std::int64_t Hotfix = 0;  // "hotfix"
  std::string Hash;         // "manifest_hash"
  std::string CheckSum;     // "container_checksum"
  std::string DownloadURL;  // "download_host"
};

struct HTTPQueryVersionResponse {
  std::int64_t Code = 0;  // "code"
  HTTPQueryVersion Data;  // "data"
  std::string Msg;        // "msg"
};

// Decodes a reply body into `ret`, which should be fresh. Member names match
// exactly or else without regard to letter case; null and missing members
// leave their fields as they are; a value of the wrong kind (an integer with
// a fraction or an exponent or beyond the signed 64-bit range included)
// fails. Any body, whatever its nesting, size or bytes, gives a result or an
// error of bounded length.
base::Error DecodeQueryVersionResponse(std::string_view body, HTTPQueryVersionResponse& ret);

// "%d.%d.%d.%d" of the four numbers: the version's name.
std::string VersionText(const HTTPQueryVersion& version);

}  // namespace app
