/*
 * Posts one URL-encoded form through libcurl on a pooled easy handle and turns the outcome into a
 * Reply. PostForm builds the header list, takes a handle, sets every option for this call and
 * performs it, then returns the handle before judging the result. Both callbacks write into one
 * Exchange on PostForm's stack. A transport error counts only when the reply headers never
 * completed.
 */
#include "app/action_log/report_client.h"

#include <curl/curl.h>

#include <memory>
#include <new>

namespace action_log {

namespace {

// What one exchange collects from the callbacks.
struct Exchange {
  std::string body;
  platform::ReplyHeaders headers{true};
};

// Keeps the body at or below kMaxReplyBytes: with 1,048,570 bytes held and a 100-byte chunk, only
// 6 bytes are appended, and returning 0 makes libcurl stop with a write error.
size_t onBody(char* data, size_t size, size_t count, void* context) {
  auto* exchange = static_cast<Exchange*>(context);
  size_t length = size * count;
  if (exchange->body.size() + length > ReportClient::kMaxReplyBytes) {
    exchange->body.append(data, ReportClient::kMaxReplyBytes - exchange->body.size());
    return 0;  // ends the transfer
  }
  exchange->body.append(data, length);
  return length;
}

size_t onHeader(char* data, size_t size, size_t count, void* context) {
  static_cast<Exchange*>(context)->headers.Feed(std::string_view(data, size * count));
  return size * count;
}

}  // namespace

ReportClient::ReportClient(const platform::ProxySettings& proxy) : route_(proxy) {}

Reply ReportClient::PostForm(const std::string& url, const std::string& body) const {
  Exchange exchange;
  char cause[CURL_ERROR_SIZE] = {};
  // curl_slist_append returns the head of the list it extended, which after the first call is the
  // pointer already owned, so it is released first to keep reset from freeing the list it is
  // handed back.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  // An "Expect:" header with no value stops libcurl from sending its default Expect header.
  for (const char* header : {"Content-Type: application/x-www-form-urlencoded", "Expect:"}) {
    curl_slist* extended = curl_slist_append(headers.get(), header);
    if (!extended) throw std::bad_alloc();
    headers.release();
    headers.reset(extended);
  }
  platform::CurlHandlePool::Handle pooled = handles_.Take();
  CURL* handle = pooled.easy;

  platform::SetCommonOptions(handle, url, route_);
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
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
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, cause);

  auto result = static_cast<CURLcode>(platform::CurlHandlePool::Perform(pooled));
  // Drops every pointer into this call; the live connections stay with the handle.
  handles_.Return(pooled);

  Reply reply;
  // When the headers had finished, a later failure (such as the cap in onBody) still returns the
  // partial body with no error.
  if (result != CURLE_OK && !exchange.headers.Done()) {
    reply.err = base::Error("Post \"" + url + "\": " + platform::CurlFailure(result, cause));
    return reply;
  }
  reply.body = std::move(exchange.body);
  return reply;
}

}  // namespace action_log
