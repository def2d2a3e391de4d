#pragma once
// Downloads of the update engine: one attempt at one URL into one local
// file with progress events, and the retrying wrapper of an update's files.
#include <cstdint>
#include <string>

#include "platform/base/error.h"

namespace app {

// One attempt: makes sure of the destination's folder, fetches the URL with
// one GET through the download client into localPath (in place), posts
// "download" every 100 ms and once at the end, and on success adds the
// bytes written to downloadBytes. Logs its own lines.
base::Error DownloadFile(const std::string& url, const std::string& localPath, std::int64_t& downloadBytes,
                         std::int64_t totalBytes);

// DownloadFile into `path` written with backslashes, tried a second time at
// once after a failure; after the second failure the network error-tip is
// posted and the second error returned.
base::Error downloadUpdateFile(const std::string& path, const std::string& fileURL, std::int64_t& downloadBytes,
                               std::int64_t totalBytes);

// The network error-tip: the one the player sees whatever failed on the way
// to the servers (a version query, a manifest, a file after its retry).
void PostNetworkErrorTip();

}  // namespace app
