#pragma once
// The HTTP client of the usage reports: form posts with a 10 s limit on the
// whole exchange, idle connections kept for reuse, gzip replies decoded, the
// proxy of the environment except for exempt and loopback hosts.
#include <cstddef>
#include <string>

#include "platform/base/error.h"
#include "platform/curl_common.h"
#include "platform/proxy.h"

namespace action_log {

struct Reply {
  // The exchange failed before a reply came: "Post \"URL\": cause".
  base::Error err;
  // What was read of the body; a read that failed keeps what came before.
  std::string body;
};

class ReportClient {
 public:
  // A reply body beyond this is cut off there: no report reply comes near it,
  // and an endless one must not fill the memory.
  static constexpr std::size_t kMaxReplyBytes = 1 << 20;

  explicit ReportClient(const platform::ProxySettings& proxy);
  ReportClient(const ReportClient&) = delete;
  ReportClient& operator=(const ReportClient&) = delete;

  // Posts an application/x-www-form-urlencoded body. Safe for concurrent use.
  Reply PostForm(const std::string& url, const std::string& body) const;

 private:
  platform::ProxyRoute route_;
  mutable platform::CurlHandlePool handles_;
};

}  // namespace action_log
