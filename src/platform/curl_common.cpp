#include "platform/curl_common.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "platform/base/format.h"

namespace platform {

namespace {

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
  });
}

curl_socket_t openCloseOnExec(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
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
  for (CURL* handle : idle_) curl_easy_cleanup(handle);
}

CURL* CurlHandlePool::Take() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      CURL* handle = idle_.back();
      idle_.pop_back();
      return handle;
    }
  }
  CURL* handle = curl_easy_init();
  if (!handle) throw std::runtime_error("curl_easy_init failed");
  return handle;
}

void CurlHandlePool::Return(CURL* handle) {
  curl_easy_reset(handle);
  std::lock_guard lock(mutex_);
  idle_.push_back(handle);
}

void SetCommonOptions(CURL* handle, const std::string& url, const ProxyRoute& route) {
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, openCloseOnExec);
  curl_easy_setopt(handle, CURLOPT_PROXY, route.ProxyFor(url).c_str());
  curl_easy_setopt(handle, CURLOPT_NOPROXY, route.NoProxy().c_str());
  curl_easy_setopt(handle, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

bool ReplyHeaders::Feed(std::string_view line) {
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
    lastModified_ = trimmed(line.substr(14));
  }
  return false;
}

TransferWatch::TransferWatch(std::chrono::milliseconds stallLimit, std::chrono::milliseconds tlsLimit)
    : stallLimit_(stallLimit), tlsLimit_(tlsLimit), start_(Clock::now()), last_(start_) {}

void TransferWatch::Install(CURL* handle) {
  handle_ = handle;
  start_ = last_ = Clock::now();
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
}

int TransferWatch::onProgress(void* context, long long, long long, long long, long long) {
  auto* self = static_cast<TransferWatch*>(context);
  auto now = Clock::now();
  if (self->stallLimit_.count() > 0 && now - self->last_ > self->stallLimit_) {
    self->cause_ = "no byte received for " + DurationText(self->stallLimit_);
    return 1;
  }
  if (self->tlsLimit_.count() > 0) {
    const char* url = nullptr;
    curl_off_t connected = 0, secured = 0;
    curl_easy_getinfo(self->handle_, CURLINFO_EFFECTIVE_URL, &url);
    curl_easy_getinfo(self->handle_, CURLINFO_CONNECT_TIME_T, &connected);
    curl_easy_getinfo(self->handle_, CURLINFO_APPCONNECT_TIME_T, &secured);
    if (url && startsWithNoCase(url, "https://") && connected > 0 && secured == 0 &&
        now - self->start_ - std::chrono::microseconds(connected) > self->tlsLimit_) {
      self->cause_ = "TLS handshake timeout";
      return 1;
    }
  }
  return 0;
}

std::string CurlFailure(int code, const char* errorBuffer, const TransferWatch* watch) {
  if (watch && !watch->Cause().empty()) return watch->Cause();
  if (errorBuffer && errorBuffer[0]) return errorBuffer;
  return curl_easy_strerror(static_cast<CURLcode>(code));
}

std::string DurationText(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return base::Format("%ds", duration.count() / 1000);
  return base::Format("%dms", duration.count());
}

}  // namespace platform
