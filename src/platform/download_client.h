#pragma once
// The HTTP file-download client: one GET per attempt into a file written in
// place, with the bytes written and the transfer rate readable while the
// body is copied on a thread of the client's own.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/base/error.h"
#include "platform/curl_common.h"
#include "platform/proxy.h"
#include "platform/url.h"

namespace platform {

struct DownloadSettings {
  // Sent as the User-Agent of every request.
  std::string userAgent;
  // Empty: the environment's, read at the first request.
  std::optional<ProxySettings> proxy;
  // A transfer that receives fewer than TransferWatch::kStallBytes bytes in
  // any span this long fails (connecting and waiting for the reply included).
  std::chrono::milliseconds stallLimit{std::chrono::seconds(60)};
};

// One attempt, from the hand-over of its request to its end.
class Download {
 public:
  using Clock = std::chrono::steady_clock;

  ~Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // The body bytes written to the file so far.
  std::int64_t BytesComplete() const { return written_.load(std::memory_order_acquire); }
  // Bytes per second: 0 until the first sample a second into the copy, then
  // the last second's rate; once ended, the average of the whole attempt.
  double BytesPerSecond() const;
  // Waits for the end until `deadline`; true once the attempt has ended.
  bool WaitUntil(Clock::time_point deadline) const;
  bool IsComplete() const { return WaitUntil(Clock::time_point::min()); }
  // Once ended: the attempt's failure, none on success.
  const base::Error& Err() const { return err_; }
  const std::string& Filename() const { return path_; }

 private:
  friend class DownloadClient;
  struct Copy;

  Download(std::string path, std::chrono::milliseconds stallLimit, std::int64_t maxBytes);
  // The copy thread: the whole exchange, then the end signal. The handle
  // goes back to `pool` before the end is signalled.
  void run(CurlHandlePool::Handle handle, const std::string& url, const std::string& userAgent, const ProxyRoute& route,
           CurlHandlePool& pool);
  // Once the final reply's headers are in: the status test, the folder and
  // the file opened in place; false (with `error`) ends the transfer.
  bool accept(long status, base::Error& error);
  bool write(const char* data, std::size_t size, base::Error& error);
  // Ends a failed write: the file is cut to nothing, so a full disk or an
  // endless body leaves no partial file behind to fill the disk.
  bool failWrite(base::Error cause, base::Error& error);
  void sample();
  void finish(base::Error error);

  const std::string path_;
  const std::chrono::milliseconds stallLimit_;
  const std::int64_t maxBytes_;
  Clock::time_point handedOver_;
  std::atomic<std::int64_t> written_{0};

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool started_ = false;  // the body copy has begun (or the attempt ended)
  bool ended_ = false;
  bool sampling_ = false;
  double rate_ = 0;
  base::Error err_;  // written before the end signal, read after it

  int fd_ = -1;
  std::thread copier_;
  std::thread sampler_;
};

class DownloadClient {
 public:
  explicit DownloadClient(DownloadSettings settings);
  ~DownloadClient();

  const DownloadSettings& Settings() const { return settings_; }

  // Starts one GET of `url` into `path` ('\' counts as a separator). Returns
  // once the reply's headers have been tested and the file opened, or once
  // the attempt has failed. An existing file is left untouched unless the
  // status is in 200-299; then it is truncated and rewritten in place. A
  // body (decoded) longer than `maxBytes` (when above 0) fails the attempt as
  // a failed write does: the file is left empty.
  std::unique_ptr<Download> Do(const RequestURL& url, const std::string& path, std::int64_t maxBytes = 0);

 private:
  const ProxyRoute& route();

  DownloadSettings settings_;
  std::once_flag routeOnce_;
  std::unique_ptr<ProxyRoute> route_;
  CurlHandlePool handles_;
};

// The standard reason phrase of an HTTP status ("Not Found"); empty for a
// code that has none.
std::string_view ReasonPhrase(long status);

// Reads an HTTP date written exactly as "Mon, 02 Jan 2006 15:04:05 GMT".
bool ParseHTTPDate(std::string_view text, std::int64_t& unixSeconds);

}  // namespace platform
