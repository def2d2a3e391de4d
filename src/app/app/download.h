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
// bytes written to downloadBytes. Logs its own lines. A body longer than
// maxBytes (when above 0) fails the attempt and leaves the file empty.
base::Error DownloadFile(const std::string& url, const std::string& localPath, std::int64_t& downloadBytes,
                         std::int64_t totalBytes, std::int64_t maxBytes = 0);

// DownloadFile into `path` written with backslashes, tried a second time at
// once after a failure; after the second failure the network error-tip is
// posted and the second error returned. maxBytes as for DownloadFile: a
// file's size in its manifest entry.
base::Error downloadUpdateFile(const std::string& path, const std::string& fileURL, std::int64_t& downloadBytes,
                               std::int64_t totalBytes, std::int64_t maxBytes = 0);

// What a server can make the launcher write where no manifest gives a size:
// a million manifest entries are about 100 MB. Written only before the
// update thread starts (tests lower them).
struct DownloadBounds {
  std::int64_t manifestBytes = std::int64_t{256} << 20;
  std::int64_t versionLogBytes = std::int64_t{16} << 20;
};
extern DownloadBounds downloadBounds;

// The network error-tip: the one the player sees whatever failed on the way
// to the servers (a version query, a manifest, a file after its retry).
void PostNetworkErrorTip();

}  // namespace app
