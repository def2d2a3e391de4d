/*
 * Performs one GET with libcurl on a pooled easy handle: the URL is parsed first, the proxy comes
 * from the settings or the environment, and the body and header callbacks fill one Exchange on the
 * caller's stack. Whether a failed transfer is an error depends on whether the headers were
 * complete.
 */
#include "app/utils/http.h"

#include <curl/curl.h>

#include "platform/base/format.h"
#include "platform/curl_common.h"
#include "platform/url.h"

namespace utils {

HttpGetSettings httpGetSettings;

namespace {

// Collects one reply: the body up to maxBodyBytes, the header lines, and the stall watch that can
// end the transfer.
struct Exchange {
  std::string body;
  std::size_t maxBodyBytes;
  platform::ReplyHeaders headers{true};
  platform::TransferWatch watch;
};

size_t onBody(char* data, size_t size, size_t count, void* context) {
  auto* exchange = static_cast<Exchange*>(context);
  size_t length = size * count;
  // At the limit the chunk is cut to fit and 0 is returned, which libcurl takes as a write
  // failure; with a 16 MiB limit and 16777000 bytes held, a 1000-byte chunk adds 216.
  if (exchange->body.size() + length > exchange->maxBodyBytes) {
    exchange->body.append(data, exchange->maxBodyBytes - exchange->body.size());
    return 0;  // ends the transfer
  }
  exchange->body.append(data, length);
  return length;
}

size_t onHeader(char* data, size_t size, size_t count, void* context) {
  auto* exchange = static_cast<Exchange*>(context);
  exchange->headers.Feed(std::string_view(data, size * count));
  return size * count;
}

}  // namespace

base::Error HttpGet(const std::string& url, std::string& body) {
  body.clear();
  platform::RequestURL request;
  if (base::Error error = platform::ParseRequestURL(url, request)) return error;

  // The handles are shared by every call in the process; each one taken is given back after
  // Perform.
  static platform::CurlHandlePool handles;
  const HttpGetSettings& settings = httpGetSettings;
  platform::ProxyRoute route(settings.proxy ? *settings.proxy : platform::EnvironmentProxy());
  Exchange exchange{"", settings.maxBodyBytes, platform::ReplyHeaders(true),
                    platform::TransferWatch(settings.stallLimit, settings.tlsHandshakeLimit)};
  char cause[CURL_ERROR_SIZE] = {};
  platform::CurlHandlePool::Handle pooled = handles.Take();
  CURL* handle = pooled.easy;
  platform::SetCommonOptions(handle, request.request, route);
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, "QRVLauncher");
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connectLimit.count()));
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, cause);
  exchange.watch.Follow(handle);
  auto result = static_cast<CURLcode>(platform::CurlHandlePool::Perform(pooled, &exchange.watch));
  handles.Return(pooled);

  // A failure after complete headers, such as the body limit or a stall during the body, returns
  // what came with no error.
  if (result != CURLE_OK && !exchange.headers.Done()) {
    return base::Error(
        base::Format("Get \"%s\": %s", request.canonical, platform::CurlFailure(result, cause, &exchange.watch)));
  }
  body = std::move(exchange.body);
  return {};
}

}  // namespace utils
