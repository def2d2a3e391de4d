#pragma once
// The HTTP client of the usage reports: form posts with a 10 s limit on the
// whole exchange, idle connections kept for reuse, gzip replies decoded, the
// proxy of the environment except for exempt and loopback hosts.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/error.h"

typedef void CURL;

namespace action_log {

struct ProxySettings {
  std::string httpProxy;  // the proxy of plain-HTTP requests; empty: none
  std::string noProxy;    // comma-separated hosts, domains and networks reached directly

  // HTTP_PROXY (else http_proxy) and NO_PROXY (else no_proxy).
  static ProxySettings FromEnvironment();
};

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

  explicit ReportClient(ProxySettings proxy);
  ~ReportClient();
  ReportClient(const ReportClient&) = delete;
  ReportClient& operator=(const ReportClient&) = delete;

  // Posts an application/x-www-form-urlencoded body. Safe for concurrent use.
  Reply PostForm(const std::string& url, const std::string& body) const;

 private:
  CURL* takeHandle() const;
  void returnHandle(CURL* handle) const;

  std::string proxy_;    // "" disables every proxy, those of the environment included
  std::string noProxy_;  // with localhost and the loopback networks added
  // Easy handles not in use, each holding its idle connections for the next
  // report that takes it.
  mutable std::mutex mutex_;
  mutable std::vector<CURL*> idle_;
};

}  // namespace action_log
