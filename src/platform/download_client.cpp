/*
 * Downloads one URL into a file on a thread of its own while the caller waits or polls progress.
 * DownloadClient::Do takes a pooled handle, starts Download::run on the copy thread, and blocks
 * until the attempt has either accepted its final reply or ended. Through Copy's callbacks,
 * onHeader passes the final status to accept, which opens the file and starts the once-a-second
 * rate sampler, and onBody hands body bytes to write. When the transfer ends, run closes the file,
 * marks it executable, applies Last-Modified and calls finish. finish stops the sampler and
 * publishes the error and final rate under the mutex.
 */
#include "platform/download_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/base/format.h"
#include "platform/files.h"

namespace platform {

namespace {

// Given to libcurl as CURLOPT_BUFFERSIZE for each download's handle.
constexpr long kCopyBufferBytes = 32768;

base::Error systemError(std::string_view operation, const std::string& path, int error) {
  return base::Error(base::Format("%s %s: %s", operation, path, std::strerror(error)));
}

// Reads `width` digits (or, with minWidth < width, one to `width` digits).
bool readNumber(std::string_view& text, std::size_t minWidth, std::size_t width, int& value) {
  // With minWidth 1 and width 2, "9:" reads 9 and leaves ":", and "123" reads 12 and leaves "3".
  // On failure text is left as it was, although value holds the digits read.
  std::size_t length = 0;
  value = 0;
  while (length < width && length < text.size() && text[length] >= '0' && text[length] <= '9') {
    value = value * 10 + (text[length] - '0');
    ++length;
  }
  if (length < minWidth) return false;
  text.remove_prefix(length);
  return true;
}

bool readLiteral(std::string_view& text, std::string_view literal) {
  if (!text.starts_with(literal)) return false;
  text.remove_prefix(literal.size());
  return true;
}

// Index of the three-letter name at the start of text, or -1.
int readName(std::string_view& text, const std::array<const char*, 12>& names, std::size_t count) {
  // Names are tried in order, and the first one that begins text is consumed and wins.
  for (std::size_t i = 0; i < count; ++i) {
    if (readLiteral(text, names[i])) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

bool ParseHTTPDate(std::string_view text, std::int64_t& unixSeconds) {
  static const std::array<const char*, 12> days = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int day = 0, year = 0, hour = 0, minute = 0, second = 0;
  // Accepts only the fixed form: weekday name, comma, two-digit day, month name, four-digit year,
  // one- or two-digit hour, two-digit minute and second, then " GMT".
  if (readName(text, days, 7) < 0 || !readLiteral(text, ", ") || !readNumber(text, 2, 2, day) ||
      !readLiteral(text, " ")) {
    return false;
  }
  int month = readName(text, months, 12);
  if (month < 0 || !readLiteral(text, " ") || !readNumber(text, 4, 4, year) || !readLiteral(text, " ") ||
      !readNumber(text, 1, 2, hour) || !readLiteral(text, ":") || !readNumber(text, 2, 2, minute) ||
      !readLiteral(text, ":") || !readNumber(text, 2, 2, second) || text != " GMT") {
    return false;
  }
  static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // February (month 1) gets 29 days only in a leap year; a year divisible by 100 but not by 400 is
  // not one.
  int lastDay = month == 1 && !leap ? 28 : monthDays[month];
  if (day < 1 || day > lastDay || hour > 23 || minute > 59 || second > 59) return false;
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // timegm reads the fields as UTC, which is what GMT means here.
  unixSeconds = ::timegm(&parts);
  return true;
}

// An unknown code gives an empty phrase, so accept's message for 299 reads "server returned 299 "
// with nothing after the code.
std::string_view ReasonPhrase(long status) {
  switch (status) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 425:
      return "Too Early";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return "";
  }
}

// What the callbacks of one attempt share on the copy thread.
struct Download::Copy {
  Download* self;
  // Set to follow redirects because run turns on FOLLOWLOCATION, so a 3xx carrying a Location is
  // passed over rather than tested.
  ReplyHeaders headers{true};
  TransferWatch watch;
  bool accepted = false;  // the final reply passed (or failed) its test
  base::Error error;      // a failure of our own that ended the transfer

  static size_t onHeader(char* data, size_t size, size_t count, void* context) {
    auto* copy = static_cast<Copy*>(context);
    size_t length = size * count;
    // Feed is true only at the end of the final reply's headers, and accepted keeps accept from
    // running twice. Returning 0, which is less than length, makes libcurl abort the transfer, and
    // copy->error holds the reason.
    if (copy->headers.Feed(std::string_view(data, length)) && !copy->accepted) {
      copy->accepted = true;
      if (!copy->self->accept(copy->headers.Status(), copy->error)) return 0;
    }
    return length;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* context) {
    auto* copy = static_cast<Copy*>(context);
    size_t length = size * count;
    if (!copy->accepted) return length;  // the body of a reply that is not the final one
    // A failed write returns 0 so that libcurl stops; run then prefers copy->error to libcurl's
    // result.
    if (!copy->self->write(data, length, copy->error)) return 0;
    return length;
  }
};

Download::Download(std::string path, std::chrono::milliseconds stallLimit, std::int64_t maxBytes)
    : path_(std::move(path)), stallLimit_(stallLimit), maxBytes_(maxBytes) {}

Download::~Download() {
  // Blocks until finish has run on the copy thread, then joins it, so that no callback can touch
  // this object once it is destroyed.
  WaitUntil(Clock::time_point::max());
  if (copier_.joinable()) copier_.join();
}

double Download::BytesPerSecond() const {
  std::lock_guard lock(mutex_);
  return rate_;
}

bool Download::WaitUntil(Clock::time_point deadline) const {
  std::unique_lock lock(mutex_);
  if (deadline == Clock::time_point::max()) {
    // A deadline of time_point::max() means waiting with no deadline, which returns true once
    // ended_ holds; otherwise the result tells whether the end came before the deadline.
    changed_.wait(lock, [&] { return ended_; });
    return true;
  }
  return changed_.wait_until(lock, deadline, [&] { return ended_; });
}

bool Download::accept(long status, base::Error& error) {
  // Any final reply outside 2xx fails the attempt: 404 gives "server returned 404 Not Found".
  if (status < 200 || status > 299) {
    error = base::Error(base::Format("server returned %d %s", status, ReasonPhrase(status)));
    return false;
  }
  std::string native = NativePath(path_);
  auto slash = native.rfind('/');
  // slash > 0 skips a path whose only slash is the leading one, as in "/file".
  if (slash != std::string::npos && slash > 0) {
    std::string folder = native.substr(0, slash);
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) {
      int cause = errno;
      // Only a missing folder is created; any other stat failure, such as a denied permission,
      // ends the attempt.
      if (cause != ENOENT) {
        error =
            base::Error(base::Format("error checking destination directory: %s", systemError("stat", folder, cause)));
        return false;
      }
      if (base::Error made = MakeFolders(folder, 0755)) {
        error = base::Error(base::Format("error creating destination directory: %s", made));
        return false;
      }
    }
  }
  // The file is opened only once the final reply has been accepted, so a failed reply leaves an
  // existing file untouched. O_TRUNC rewrites it from the start, and O_CLOEXEC keeps it from
  // programs the launcher starts.
  fd_ = ::open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    error = systemError("open", path_, errno);
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    // started_ releases Do's wait, and sampling_ keeps sample looping until finish clears it.
    started_ = true;
    sampling_ = true;
  }
  // The sampler starts after the lock is released, since sample takes the same mutex at once.
  sampler_ = std::thread([this] { sample(); });
  changed_.notify_all();
  return true;
}

bool Download::write(const char* data, std::size_t size, base::Error& error) {
  const std::int64_t before = written_.load(std::memory_order_relaxed);
  // The limit is checked before writing, so no byte past maxBytes reaches the file: with maxBytes
  // 1000 and 900 bytes written, a 200-byte chunk fails. A maxBytes of zero or less means no limit.
  if (maxBytes_ > 0 && static_cast<std::int64_t>(size) > maxBytes_ - before) {
    return failWrite(base::Error(base::Format("write %s: body exceeds %d bytes", path_, maxBytes_)), error);
  }
  ssize_t done;
  do {
    done = ::write(fd_, data, size);
  } while (done < 0 && errno == EINTR);
  if (done < 0) return failWrite(systemError("write", path_, errno), error);
  // The release store publishes the count to threads that read it without the mutex.
  if (done > 0) written_.store(before + done, std::memory_order_release);
  if (static_cast<std::size_t>(done) < size) {
    return failWrite(base::Error(base::Format("write %s: short write", path_)), error);
  }
  return true;
}

bool Download::failWrite(base::Error cause, base::Error& error) {
  // A failure to cut changes nothing about the attempt's own failure.
  [[maybe_unused]] int cut = ::ftruncate(fd_, 0);
  error = std::move(cause);
  return false;
}

void Download::sample() {
  // The first rate is measured from the moment Do handed the download over, not from accept.
  auto lastTime = handedOver_;
  std::int64_t lastBytes = 0;
  std::unique_lock lock(mutex_);
  // wait_for returns true, ending the loop, once finish clears sampling_. Each one-second timeout
  // computes the rate over the interval since the last sample, under the mutex, so 3,000,000 bytes
  // over 1.0 s give 3e6.
  while (!changed_.wait_for(lock, std::chrono::seconds(1), [&] { return !sampling_; })) {
    auto now = Clock::now();
    std::int64_t bytes = BytesComplete();
    rate_ = static_cast<double>(bytes - lastBytes) / std::chrono::duration<double>(now - lastTime).count();
    lastBytes = bytes;
    lastTime = now;
  }
}

void Download::run(CurlHandlePool::Handle pooled, const std::string& url, const std::string& userAgent,
                   const ProxyRoute& route, CurlHandlePool& pool) {
  CURL* handle = pooled.easy;
  // Copy lives on this thread's stack, and the handle points at it through HEADERDATA, WRITEDATA
  // and OPENSOCKETDATA until Return resets the handle.
  Copy copy{this, ReplyHeaders(true), TransferWatch(stallLimit_), false, {}};
  // libcurl writes its detailed error text here, so the buffer must outlive Perform.
  char cause[CURL_ERROR_SIZE] = {};
  SetCommonOptions(handle, url, route);
  curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, userAgent.c_str());
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  // libcurl decodes gzip before onBody sees the bytes, so maxBytes and the written count are in
  // decoded bytes while the watch counts raw bytes.
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, kCopyBufferBytes);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, Copy::onHeader);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &copy);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Copy::onBody);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &copy);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, cause);
  copy.watch.Follow(handle);
  auto result = static_cast<CURLcode>(CurlHandlePool::Perform(pooled, &copy.watch));
  // The handle goes back to the pool before any file work, once Perform no longer uses it.
  pool.Return(pooled);

  // Our own error comes first: the callbacks' aborts reach libcurl only as a failed write, so its
  // code adds its message only when nothing of ours ended the transfer.
  base::Error error = copy.error;
  if (!error && result != CURLE_OK) {
    std::string text = CurlFailure(result, cause, &copy.watch);
    // Before the final headers are complete, the failure belongs to the exchange and the message
    // names the URL; after them it reads as a failed body.
    error = base::Error(copy.headers.Done() ? text : base::Format("Get \"%s\": %s", url, text));
  }
  // No open file and no error means the transfer ended without ever accepting a reply.
  if (!error && fd_ < 0) error = base::Error(base::Format("Get \"%s\": no reply", url));
  // A close error is reported only when nothing failed earlier, and fd_ is reset either way.
  if (fd_ >= 0 && ::close(fd_) != 0 && !error) error = systemError("close", path_, errno);
  fd_ = -1;
  // The execute bit first: it reads the file, which would move its access time.
  if (!error) error = MarkProgramExecutable(path_);
  std::int64_t modified = 0;
  // A missing or unparseable Last-Modified leaves the file's times as the write left them.
  if (!error && ParseHTTPDate(copy.headers.LastModified(), modified)) {
    // Sets both access and modification time to the server's time, in whole seconds.
    timespec times[2] = {{modified, 0}, {modified, 0}};
    if (::utimensat(AT_FDCWD, NativePath(path_).c_str(), times, 0) != 0) error = systemError("chtimes", path_, errno);
  }
  finish(std::move(error));
}

void Download::finish(base::Error error) {
  {
    std::lock_guard lock(mutex_);
    // Clearing sampling_ under the mutex, then notifying, wakes sample, which returns. It is
    // joined before the final rate is set, so the two never write rate_ at the same time.
    sampling_ = false;
  }
  changed_.notify_all();
  if (sampler_.joinable()) sampler_.join();
  auto end = Clock::now();
  {
    std::lock_guard lock(mutex_);
    double seconds = std::chrono::duration<double>(end - handedOver_).count();
    // The final rate averages over the whole time since hand-over: 10,000,000 bytes in 4 s give
    // 2.5e6.
    rate_ = seconds > 0 ? static_cast<double>(BytesComplete()) / seconds : 0;
    err_ = std::move(error);
    // started_ is set here too for an attempt that ended before accept, so that Do's wait returns.
    started_ = true;
    ended_ = true;
  }
  changed_.notify_all();
}

DownloadClient::DownloadClient(DownloadSettings settings) : settings_(std::move(settings)) {}

DownloadClient::~DownloadClient() = default;

const ProxyRoute& DownloadClient::route() {
  std::call_once(routeOnce_, [this] {
    // Resolved once on first use, from the settings or else from the environment; every later call
    // returns the same object, owned by the client.
    route_ = std::make_unique<ProxyRoute>(settings_.proxy ? *settings_.proxy : EnvironmentProxy());
  });
  return *route_;
}

std::unique_ptr<Download> DownloadClient::Do(const RequestURL& url, const std::string& path, std::int64_t maxBytes) {
  const ProxyRoute& proxies = route();
  // Set before the copy thread starts, so that sample and finish both measure from this moment.
  std::unique_ptr<Download> download(new Download(path, settings_.stallLimit, maxBytes));
  download->handedOver_ = Download::Clock::now();
  CurlHandlePool::Handle handle = handles_.Take();
  Download* attempt = download.get();
  // The thread uses this client's settings_, handles_ and route, so the client is to outlive the
  // download. The raw pointer stays valid because Download's destructor waits for the end and
  // joins the thread.
  attempt->copier_ = std::thread([this, attempt, handle, request = url.request, &proxies] {
    attempt->run(handle, request, settings_.userAgent, proxies, handles_);
  });
  std::unique_lock lock(attempt->mutex_);
  // Returns only once accept has opened the file or the attempt has ended, so the caller gets
  // either a download under way or one already finished with its error.
  attempt->changed_.wait(lock, [attempt] { return attempt->started_; });
  return download;
}

}  // namespace platform
