#include "app/action_log/report_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace action_log {

namespace {

std::string environmentValue(const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    if (const char* value = std::getenv(name); value && *value) return value;
  }
  return "";
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// What one exchange collects from the callbacks.
struct Exchange {
  std::string body;
  bool cut = false;  // the body passed kMaxReplyBytes
  // The headers of the reply that ends the exchange have come in full: a
  // failure after this point is a failed read of the body, not of the
  // exchange. A redirect that will be followed is not that reply.
  bool replyHeadersDone = false;
  long status = 0;
  bool hasLocation = false;
};

size_t onBody(char* data, size_t size, size_t count, void* context) {
  auto* exchange = static_cast<Exchange*>(context);
  size_t length = size * count;
  if (exchange->body.size() + length > ReportClient::kMaxReplyBytes) {
    exchange->body.append(data, ReportClient::kMaxReplyBytes - exchange->body.size());
    exchange->cut = true;
    return 0;  // ends the transfer
  }
  exchange->body.append(data, length);
  return length;
}

size_t onHeader(char* data, size_t size, size_t count, void* context) {
  auto* exchange = static_cast<Exchange*>(context);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    exchange->replyHeadersDone = false;
    exchange->hasLocation = false;
    auto blank = line.find(' ');
    exchange->status = blank == std::string_view::npos ? 0 : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
  } else if (line == "\r\n" || line == "\n") {
    bool redirect = exchange->status >= 300 && exchange->status < 400 && exchange->hasLocation;
    exchange->replyHeadersDone = !redirect && exchange->status >= 200;
  } else if (startsWithNoCase(line, "location:")) {
    exchange->hasLocation = true;
  }
  return size * count;
}

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw std::runtime_error("curl_global_init failed");
  });
}

}  // namespace

ProxySettings ProxySettings::FromEnvironment() {
  return {environmentValue("HTTP_PROXY", "http_proxy"), environmentValue("NO_PROXY", "no_proxy")};
}

ReportClient::ReportClient(ProxySettings proxy) {
  initCurlOnce();
  proxy_ = proxy.httpProxy;
  // Loopback hosts never go through the proxy; "*" exempts every host.
  noProxy_ = "localhost,127.0.0.0/8,::1";
  std::string_view rest = proxy.noProxy;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    std::string_view entry = trimmed(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (entry == "*") proxy_.clear();
    if (!entry.empty()) noProxy_.append(",").append(entry);
  }
}

ReportClient::~ReportClient() {
  for (CURL* handle : idle_) curl_easy_cleanup(handle);
}

CURL* ReportClient::takeHandle() const {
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

void ReportClient::returnHandle(CURL* handle) const {
  std::lock_guard lock(mutex_);
  idle_.push_back(handle);
}

Reply ReportClient::PostForm(const std::string& url, const std::string& body) const {
  Exchange exchange;
  char cause[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  for (const char* header : {"Content-Type: application/x-www-form-urlencoded", "Expect:"}) {
    curl_slist* extended = curl_slist_append(headers.get(), header);
    if (!extended) throw std::bad_alloc();
    headers.release();
    headers.reset(extended);
  }
  CURL* handle = takeHandle();

  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 10000L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, 60L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, 60L);
  curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 1000L);
  curl_easy_setopt(handle, CURLOPT_MAXAGE_CONN, 60L);
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy_.c_str());
  curl_easy_setopt(handle, CURLOPT_NOPROXY, noProxy_.c_str());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, cause);

  CURLcode result = curl_easy_perform(handle);
  // Drops every pointer into this call; the live connections stay with the handle.
  curl_easy_reset(handle);
  returnHandle(handle);

  Reply reply;
  if (result != CURLE_OK && !exchange.replyHeadersDone) {
    std::string text = cause[0] ? cause : curl_easy_strerror(result);
    reply.err = base::Error("Post \"" + url + "\": " + text);
    return reply;
  }
  reply.body = std::move(exchange.body);
  return reply;
}

}  // namespace action_log
