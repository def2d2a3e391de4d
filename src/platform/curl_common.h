#pragma once
// What the launcher's HTTP clients (reports, version queries, downloads)
// share on top of libcurl: one set-up of every handle (proxy, protocols,
// close-on-exec sockets), a pool of reusable handles, the reading of a
// reply's header lines, and the watch that ends stalled transfers.
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/proxy.h"

typedef void CURL;

namespace platform {

class TransferWatch;

// Handles not in use, each holding its idle connections for the next
// request that takes it. Transfers run through a multi handle of our own
// per easy handle, so that the descriptors libcurl opens for itself (its
// wake-up pair) are made close-on-exec when it is created, not left to be
// inherited by a program the launcher starts. Safe for concurrent use.
class CurlHandlePool {
 public:
  struct Handle {
    CURL* easy = nullptr;
    void* multi = nullptr;
  };

  CurlHandlePool();
  ~CurlHandlePool();
  CurlHandlePool(const CurlHandlePool&) = delete;
  CurlHandlePool& operator=(const CurlHandlePool&) = delete;

  Handle Take();
  // Drops every setting and pointer of the last request; keeps the connections.
  void Return(Handle handle);

  // Runs the request set up on handle.easy to its end, under the watch when
  // one is given; a CURLcode.
  static int Perform(const Handle& handle, TransferWatch* watch = nullptr);

 private:
  std::mutex mutex_;
  std::vector<Handle> idle_;
};

// The settings every request of the launcher carries: the URL (sent as it
// stands), http and https only (redirects included), the proxy of the route,
// sockets opened close-on-exec so that no started program inherits them, no
// signals, and the proxy's own CONNECT reply kept out of the header lines.
void SetCommonOptions(CURL* handle, const std::string& url, const ProxyRoute& route);

// Follows the header lines of an exchange to the reply that ends it.
class ReplyHeaders {
 public:
  // `followsRedirects`: a 3xx reply with a Location is not the last one.
  explicit ReplyHeaders(bool followsRedirects) : followsRedirects_(followsRedirects) {}

  // One header line as libcurl hands it over (line end included). True when
  // it completes the headers of the final reply.
  bool Feed(std::string_view line);

  // The final reply's headers have come in full: a failure from here on is a
  // failed read of the body, not of the exchange.
  bool Done() const { return done_; }
  long Status() const { return status_; }
  // The final reply's Last-Modified value, blanks around it removed; empty
  // when there is none.
  const std::string& LastModified() const { return lastModified_; }

 private:
  bool followsRedirects_;
  bool done_ = false;
  long status_ = 0;
  bool hasLocation_ = false;
  std::string lastModified_;
};

// Ends a transfer that receives fewer than kStallBytes bytes (header and
// body bytes as they come off the connection, before any decoding) in any
// `stallLimit` (zero: never), counted from the transfer's start, so a server
// that trickles holds it no longer than one that sends nothing; and an https
// connection whose TLS handshake takes longer than `tlsLimit` (zero: no limit
// of its own). Looked at by Perform between two turns of the transfer,
// whatever phase it is in.
class TransferWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::int64_t kStallBytes = 1024;

  TransferWatch(std::chrono::milliseconds stallLimit, std::chrono::milliseconds tlsLimit = {});

  // Lets the watch see the sockets the transfer opens (after SetCommonOptions).
  void Follow(CURL* handle);
  void Opened(int socket);
  // False (with a cause) when the transfer is to end.
  bool Check(CURL* handle);
  // Why the watch ended the transfer; empty when it did not.
  const std::string& Cause() const { return cause_; }

 private:
  // Takes in the bytes received since the last look.
  void count(CURL* handle, Clock::time_point now);

  std::chrono::milliseconds stallLimit_;
  std::chrono::milliseconds tlsLimit_;
  Clock::time_point start_;
  // The bytes received so far, as libcurl last gave them.
  std::int64_t bodySeen_ = 0;
  std::int64_t headersSeen_ = 0;
  // The latest arrivals (time, bytes), oldest first, just enough of them to
  // hold kStallBytes: the first one's time is the latest moment from which
  // on that many bytes have come.
  std::deque<std::pair<Clock::time_point, std::int64_t>> recent_;
  std::int64_t recentBytes_ = 0;
  std::string cause_;
  // The last socket opened, and when it was first seen connected.
  int socket_ = -1;
  bool connected_ = false;
  Clock::time_point connectedAt_;
};

// The text of a failed transfer: the watch's cause, else libcurl's message.
std::string CurlFailure(int code, const char* errorBuffer, const TransferWatch* watch = nullptr);

// A duration as a short text: "60s", "250ms".
std::string DurationText(std::chrono::milliseconds duration);

}  // namespace platform
