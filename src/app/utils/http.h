#pragma once
// The plain GET of the version queries.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "platform/base/error.h"
#include "platform/proxy.h"

namespace utils {

struct HttpGetSettings {
  // Empty: the environment's, read at the first request.
  std::optional<platform::ProxySettings> proxy;
  std::chrono::milliseconds connectLimit{std::chrono::seconds(30)};
  std::chrono::milliseconds tlsHandshakeLimit{std::chrono::seconds(10)};
  // Fewer than TransferWatch::kStallBytes bytes in any span this long end
  // the exchange (before the reply: a transport error; during the body: a
  // failed read).
  std::chrono::milliseconds stallLimit{std::chrono::seconds(60)};
  // A body beyond this is a failed read: what came up to here is kept.
  std::size_t maxBodyBytes = std::size_t{16} << 20;
};

// The settings of every HttpGet; written only before the update thread
// starts (tests shorten the limits).
extern HttpGetSettings httpGetSettings;

// The whole reply body whatever the status code, gzip undone, up to ten
// redirects followed. On a transport error (no usable URL, no connection,
// an eleventh redirect, a failure before the reply headers are complete) the
// body is empty and the error says why; a failed read of the body keeps what
// came and is no error.
base::Error HttpGet(const std::string& url, std::string& body);

}  // namespace utils
