/*
 * Builds the libcurl plumbing shared by the launcher's HTTP clients. CurlHandlePool hands out an
 * easy handle paired with a multi handle of its own, creating pairs on demand and keeping returned
 * ones for reuse. Perform drives one transfer through that multi handle and, between turns, asks a
 * TransferWatch whether to go on. SetCommonOptions installs openCloseOnExec, which reports each
 * new socket to the watch that Follow attached, so the watch can time the TLS handshake.
 * ReplyHeaders tracks header lines across redirects, and CurlFailure turns a result into text,
 * taking the watch's cause first.
 */
#include "platform/curl_common.h"

#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "platform/base/format.h"

namespace platform {

namespace {

// call_once runs the global set-up a single time even when pools are built on several threads; if
// it throws, the flag stays unset and the next pool tries again.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
  });
}

// The socket descriptors of this process with their "socket:[inode]" names,
// read from /proc without touching any descriptor (others' threads may be
// closing theirs meanwhile).
std::map<int, std::string> socketDescriptors() {
  std::map<int, std::string> sockets;
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return sockets;
  while (dirent* entry = ::readdir(folder)) {
    // Skips "." and "..". readlink does not add a terminating NUL, hence the explicit length; 63
    // bytes are enough for a "socket:[inode]" target.
    if (entry->d_name[0] == '.') continue;
    char target[64];
    std::string link = std::string("/proc/self/fd/") + entry->d_name;
    ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0) continue;
    std::string name(target, static_cast<std::size_t>(length));
    // Keeps only what lies between "socket:[" and the closing bracket, keyed by descriptor number:
    // "socket:[12345]" gives "12345".
    if (name.starts_with("socket:[")) sockets.emplace(std::atoi(entry->d_name), name.substr(8, name.size() - 9));
  }
  ::closedir(folder);
  return sockets;
}

// The inodes of the process's unix-domain sockets.
std::set<std::string> unixSocketInodes() {
  std::set<std::string> inodes;
  std::ifstream table("/proc/self/net/unix");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string field, inode;
    // The inode is the seventh whitespace-separated column of each row of the table.
    for (int column = 0; column < 7 && fields >> field; ++column) inode = field;
    inodes.insert(inode);
  }
  return inodes;
}

// Makes the multi handle. libcurl gives no way to its wake-up pair (two
// unix-domain sockets, not close-on-exec): the unix-domain sockets that
// appear while the handle is made are taken to be that pair and marked.
// Should another thread open one meanwhile, it is marked as well, which
// every descriptor of the launcher should be anyway.
CURLM* newMultiHandle() {
  // A descriptor counts as new when its number was free before, or when it now names another inode
  // because it was closed and reused meanwhile.
  auto before = socketDescriptors();
  CURLM* multi = curl_multi_init();
  std::set<std::string> unixSockets = unixSocketInodes();
  for (const auto& [fd, inode] : socketDescriptors()) {
    if (before.count(fd) && before[fd] == inode) continue;
    if (!unixSockets.count(inode)) continue;
    // The current flags are read first so that the other descriptor flags are kept, and the flag
    // is set only where it is missing.
    int flags = ::fcntl(fd, F_GETFD);
    if (flags >= 0 && !(flags & FD_CLOEXEC)) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  return multi;
}

curl_socket_t openCloseOnExec(void* watch, curlsocktype, curl_sockaddr* address) {
  // SOCK_CLOEXEC sets the flag in the same call that creates the socket, so a program started by
  // another thread in between cannot inherit it. `watch` is the pointer Follow stored, and failed
  // socket calls are not reported to it.
  int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (watch && fd >= 0) static_cast<TransferWatch*>(watch)->Opened(fd);
  return fd;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

std::string_view trimmed(std::string_view text) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

CurlHandlePool::CurlHandlePool() { initCurlOnce(); }

CurlHandlePool::~CurlHandlePool() {
  for (Handle handle : idle_) {
    curl_easy_cleanup(handle.easy);
    curl_multi_cleanup(static_cast<CURLM*>(handle.multi));
  }
}

CurlHandlePool::Handle CurlHandlePool::Take() {
  {
    std::lock_guard lock(mutex_);
    // The handle returned most recently is reused first.
    if (!idle_.empty()) {
      Handle handle = idle_.back();
      idle_.pop_back();
      return handle;
    }
  }
  // Creation runs outside the lock, so slow set-up does not hold up other threads taking or
  // returning handles.
  Handle handle;
  handle.multi = newMultiHandle();
  handle.easy = curl_easy_init();
  if (!handle.multi || !handle.easy) throw std::runtime_error("curl handle creation failed");
  return handle;
}

void CurlHandlePool::Return(Handle handle) {
  // After the reset the handle keeps no callback or data pointer of the finished request, such as
  // the address of a Copy on another thread's stack.
  curl_easy_reset(handle.easy);
  std::lock_guard lock(mutex_);
  idle_.push_back(handle);
}

int CurlHandlePool::Perform(const Handle& handle, TransferWatch* watch) {
  auto* multi = static_cast<CURLM*>(handle.multi);
  // If the easy handle cannot be attached, for example because it is already on a multi handle,
  // the failure is reported as CURLE_FAILED_INIT.
  if (CURLMcode added = curl_multi_add_handle(multi, handle.easy); added != CURLM_OK) return CURLE_FAILED_INIT;
  int running = 1;
  CURLMcode status = CURLM_OK;
  while (status == CURLM_OK) {
    // Does whatever work can be done now; running drops to 0 once the transfer has ended, whether
    // it succeeded or failed.
    status = curl_multi_perform(multi, &running);
    if (status != CURLM_OK || running == 0) break;
    // Short waits: the watch looks at the transfer while nothing arrives.
    status = curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    if (watch && !watch->Check(handle.easy)) {
      // The handle is detached before returning so that it can be attached again the next time it
      // is taken.
      curl_multi_remove_handle(multi, handle.easy);
      return CURLE_ABORTED_BY_CALLBACK;
    }
  }
  // A multi-level error becomes CURLE_RECV_ERROR. Otherwise the DONE message for this handle, if
  // one is queued, carries the transfer's own result.
  CURLcode result = status == CURLM_OK ? CURLE_OK : CURLE_RECV_ERROR;
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == handle.easy) result = message->data.result;
  }
  curl_multi_remove_handle(multi, handle.easy);
  return result;
}

void SetCommonOptions(CURL* handle, const std::string& url, const ProxyRoute& route) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, openCloseOnExec);
  // ProxyFor gives a temporary string; libcurl copies string options, so the pointer does not need
  // to outlive the call.
  curl_easy_setopt(handle, CURLOPT_PROXY, route.ProxyFor(url).c_str());
  curl_easy_setopt(handle, CURLOPT_NOPROXY, route.NoProxy().c_str());
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

bool ReplyHeaders::Feed(std::string_view line) {
  // A status line starts a new reply and clears what an earlier one, such as a redirect, left
  // behind. The code is the three characters after the first blank: "HTTP/1.1 302 Found" gives 302
  // and "HTTP/2 200" gives 200.
  if (line.starts_with("HTTP/")) {
    done_ = false;
    hasLocation_ = false;
    lastModified_.clear();
    auto blank = line.find(' ');
    status_ = blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
  } else if (line == "\r\n" || line == "\n") {
    bool redirect = followsRedirects_ && status_ >= 300 && status_ < 400 && hasLocation_;
    done_ = !redirect && status_ >= 200;
    return done_;
  } else if (startsWithNoCase(line, "location:")) {
    hasLocation_ = true;
  } else if (startsWithNoCase(line, "last-modified:")) {
    // substr(14) drops the "last-modified:" prefix in whatever case it was sent.
    lastModified_ = trimmed(line.substr(14));
  }
  return false;
}

TransferWatch::TransferWatch(std::chrono::milliseconds stallLimit, std::chrono::milliseconds tlsLimit)
    : stallLimit_(stallLimit), tlsLimit_(tlsLimit), start_(Clock::now()) {}

void TransferWatch::Follow(CURL* handle) { curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, this); }

void TransferWatch::Opened(int socket) {
  socket_ = socket;
  // A new socket restarts the handshake clock, so a reconnect, for example on a redirect, is timed
  // from its own connection.
  connected_ = false;
}

void TransferWatch::count(CURL* handle, Clock::time_point now) {
  // The body count is libcurl's own, before the body is decoded; it starts
  // again at each request of a redirect chain, the header count does not.
  curl_off_t body = 0;
  long headers = 0;
  curl_easy_getinfo(handle, CURLINFO_SIZE_DOWNLOAD_T, &body);
  curl_easy_getinfo(handle, CURLINFO_HEADER_SIZE, &headers);
  // A body count lower than the last one seen means a new request of a redirect chain has begun,
  // and the whole new count counts as arrived: last 5000 and now 300 gives 300.
  std::int64_t arrived = (body >= bodySeen_ ? body - bodySeen_ : body) + (headers - headersSeen_);
  bodySeen_ = body;
  headersSeen_ = headers;
  if (arrived <= 0) return;
  recent_.emplace_back(now, arrived);
  recentBytes_ += arrived;
  // Drops the oldest arrivals while the rest still reach kStallBytes. Arrivals of 200, 900 and 300
  // (1400 bytes) lose the 200 and keep 900 and 300.
  while (recentBytes_ - recent_.front().second >= kStallBytes) {
    recentBytes_ -= recent_.front().second;
    recent_.pop_front();
  }
}

bool TransferWatch::Check(CURL* handle) {
  auto now = Clock::now();
  count(handle, now);
  // After the first stallLimit, the transfer ends when fewer than kStallBytes have come in so far,
  // or when the oldest arrival still needed to make up kStallBytes is older than stallLimit.
  // recent_ cannot be empty once recentBytes_ reaches kStallBytes, so front() is valid here.
  if (stallLimit_.count() > 0 && now - start_ > stallLimit_ &&
      (recentBytes_ < kStallBytes || now - recent_.front().first > stallLimit_)) {
    cause_ = base::Format("less than %d bytes received in %s", kStallBytes, DurationText(stallLimit_));
    return false;
  }
  if (tlsLimit_.count() > 0 && socket_ >= 0) {
    // The handshake runs from the moment the connection stands (first seen
    // here, within a turn of Perform) until libcurl has taken its time.
    if (!connected_) {
      sockaddr_storage peer{};
      socklen_t length = sizeof peer;
      // getpeername succeeds only once the connection is established, so the handshake clock does
      // not run during the TCP connect.
      if (::getpeername(socket_, reinterpret_cast<sockaddr*>(&peer), &length) == 0) {
        connected_ = true;
        connectedAt_ = now;
      }
    }
    const char* url = nullptr;
    curl_off_t secured = 0;
    curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &url);
    // The app-connect time stays 0 until libcurl finishes the TLS handshake; it also stays 0 for
    // plain http, hence the https test on the effective URL.
    curl_easy_getinfo(handle, CURLINFO_APPCONNECT_TIME_T, &secured);
    if (connected_ && url && startsWithNoCase(url, "https://") && secured == 0 && now - connectedAt_ > tlsLimit_) {
      cause_ = "TLS handshake timeout";
      return false;
    }
  }
  return true;
}

std::string CurlFailure(int code, const char* errorBuffer, const TransferWatch* watch) {
  // The watch's cause comes first, then libcurl's detailed buffer, then the generic text for the
  // code.
  if (watch && !watch->Cause().empty()) return watch->Cause();
  if (errorBuffer && errorBuffer[0]) return errorBuffer;
  return curl_easy_strerror(static_cast<CURLcode>(code));
}

std::string DurationText(std::chrono::milliseconds duration) {
  // Whole seconds print as seconds and anything else as milliseconds: 60000 ms gives "60s" and
  // 1500 ms gives "1500ms".
  if (duration.count() % 1000 == 0) return base::Format("%ds", duration.count() / 1000);
  return base::Format("%dms", duration.count());
}

}  // namespace platform
