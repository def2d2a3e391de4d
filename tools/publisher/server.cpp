#include "server.h"

#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <deque>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/base/format.h"
#include "platform/base/json_text.h"
#include "release.h"

namespace publisher {

namespace {

// Bytes read from disk per write to the socket: large enough that the
// system calls cost little beside the copying, small enough that a few
// dozen transfers hold little memory.
constexpr std::size_t kChunk = 512 * 1024;

// Connection threads: every connection holds one for as long as its client
// sends requests on it, every transfer for its whole length.
constexpr std::size_t kThreads = 32;

// Accepted connections that wait for a thread; past them, further clients
// wait in the system's listen queue, so that a flood of connections holds
// neither memory nor descriptors here.
constexpr std::size_t kWaitingConnections = 256;

// A connection on which the client sends nothing for this long is closed.
constexpr time_t kIdleSeconds = 2;

std::atomic<bool> stopping{false};

// Runs each accepted connection on one of a fixed number of threads. A
// connection keeps its thread for as long as its client sends requests, so
// while others wait for a thread, every reply closes its connection (the
// client reconnects and queues behind them): a launcher that fetches a
// whole game never keeps another one waiting for long.
class ConnectionQueue : public httplib::TaskQueue {
 public:
  explicit ConnectionQueue(std::atomic<std::size_t>& waiting) : waitingCount_(waiting) {
    for (std::size_t i = 0; i < kThreads; ++i) threads_.emplace_back([this] { run(); });
  }
  ConnectionQueue(const ConnectionQueue&) = delete;
  ConnectionQueue& operator=(const ConnectionQueue&) = delete;

  // Called by the accepting thread, which waits here while the queue is full.
  void enqueue(std::function<void()> connection) override {
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [this] { return waiting_.size() < kWaitingConnections || shutdown_; });
      waiting_.push_back(std::move(connection));
      waitingCount_ = waiting_.size();
    }
    work_.notify_one();
  }

  // Runs what waits (a stopped server closes those connections at once) and ends the threads.
  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    work_.notify_all();
    room_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> connection;
      {
        std::unique_lock lock(mutex_);
        work_.wait(lock, [this] { return !waiting_.empty() || shutdown_; });
        if (waiting_.empty()) return;
        connection = std::move(waiting_.front());
        waiting_.pop_front();
        waitingCount_ = waiting_.size();
      }
      room_.notify_one();
      connection();
    }
  }

  std::atomic<std::size_t>& waitingCount_;
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable room_;
  std::deque<std::function<void()>> waiting_;
  bool shutdown_ = false;
  std::vector<std::thread> threads_;
};

std::string jsonText(std::string_view text) {
  std::string out;
  base::AppendJsonString(out, text);
  return out;
}

// RFC 7231's IMF-fixdate, independent of the locale.
std::string httpDate(std::time_t time) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm utc{};
  ::gmtime_r(&time, &utc);
  char text[40];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[utc.tm_wday], utc.tm_mday,
                kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
  return text;
}

std::string contentType(std::string_view path) {
  std::string_view name = path.substr(path.rfind('/') + 1);
  std::size_t dot = name.rfind('.');
  std::string extension;
  if (dot != std::string_view::npos) {
    for (char c : name.substr(dot + 1)) extension += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  if (extension == "json") return "application/json";
  if (extension == "htm" || extension == "html") return "text/html";
  if (extension == "txt") return "text/plain";
  return "application/octet-stream";
}

enum class Found { File, BadPath, Missing };

// Opens the file that a request path names below the root, one part at a
// time and following no link, so that neither a ".." part nor a link leads
// out of the root. Only regular files are served; folders are not listed.
Found openServed(const std::string& root, const std::string& path, int& fd, struct stat& status) {
  std::vector<std::string> parts;
  for (std::size_t at = 1; at <= path.size();) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    parts.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  if (path.empty() || path.front() != '/' || parts.empty()) return Found::BadPath;
  for (const std::string& part : parts) {
    if (part == "..") return Found::BadPath;
    if (part.find('\0') != std::string::npos) return Found::BadPath;
    if (part.empty() || part == ".") return Found::Missing;
  }
  int folder = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return Found::Missing;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = ::openat(folder, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(folder);
    if (next < 0) return Found::Missing;
    folder = next;
  }
  // Non-blocking: opening a named pipe would wait for a writer.
  fd = ::openat(folder, parts.back().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  ::close(folder);
  if (fd < 0) return Found::Missing;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    fd = -1;
    return Found::Missing;
  }
  return Found::File;
}

class OpenFile {
 public:
  OpenFile(int fd, std::int64_t rate)
      : fd_(fd), buffer_(kChunk), rate_(rate), start_(std::chrono::steady_clock::now()) {}
  ~OpenFile() { ::close(fd_); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  // Hands the next piece from `offset` to the sink; false ends the transfer
  // (the file shrank, a read failed, the client left, the server stops).
  bool Provide(std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    if (stopping) return false;
    if (rate_ > 0) {
      // The piece from `offset` leaves no earlier than the rate allows.
      auto due = start_ + std::chrono::microseconds(static_cast<std::int64_t>(offset) * 1000000 / rate_);
      std::this_thread::sleep_until(due);
      length = std::min(length, static_cast<std::size_t>(std::max<std::int64_t>(rate_ / 10, 1)));
    }
    ssize_t count;
    do {
      count = ::pread(fd_, buffer_.data(), std::min(length, buffer_.size()), static_cast<off_t>(offset));
    } while (count < 0 && errno == EINTR);
    if (count <= 0) return false;
    return sink.write(buffer_.data(), static_cast<std::size_t>(count));
  }

 private:
  int fd_;
  std::vector<char> buffer_;
  std::int64_t rate_;
  std::chrono::steady_clock::time_point start_;
};

void serveFile(const std::string& root, std::int64_t rate, const httplib::Request& request,
               httplib::Response& response) {
  int fd = -1;
  struct stat status {};
  switch (openServed(root, request.path, fd, status)) {
    case Found::BadPath:
      response.status = 400;
      response.set_content("bad path\n", "text/plain");
      return;
    case Found::Missing:
      response.status = 404;
      response.set_content("not found\n", "text/plain");
      return;
    case Found::File:
      break;
  }
  auto file = std::make_shared<OpenFile>(fd, rate);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  response.set_header("Last-Modified", httpDate(status.st_mtim.tv_sec));
  std::string type = contentType(request.path);
  if (status.st_size == 0) {
    response.set_content("", type);
    return;
  }
  response.set_content_provider(static_cast<std::size_t>(status.st_size), type,
                                [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                  return file->Provide(offset, length, sink);
                                });
}

void replyJson(httplib::Response& response, int status, const std::string& body) {
  response.status = status;
  response.set_content(body, "application/json");
}

void replyFailure(httplib::Response& response, int code, std::string_view message) {
  replyJson(response, code, base::Format("{\"code\":%d,\"data\":null,\"msg\":%s}", code, jsonText(message)));
}

void queryVersion(const std::string& root, const std::string& downloadHost, const httplib::Request& request,
                  httplib::Response& response) {
  if (!request.has_param("product") || !request.has_param("branch")) {
    return replyFailure(response, 400, "branch and product are required");
  }
  std::optional<Release> release;
  if (base::Error error =
          FindLatest(root, request.get_param_value("product"), request.get_param_value("branch"), release)) {
    std::cerr << "publisher: " << error.Message() << std::endl;
    return replyFailure(response, 500, "the publisher's state cannot be read");
  }
  if (!release) return replyFailure(response, 404, "no version published");
  auto numbers = *ParseVersion(release->version);
  std::string body = "{\"code\":0,\"data\":{\"product\":" + jsonText(release->product) +
                     ",\"branch\":" + jsonText(release->branch) + ",\"build_type\":" + jsonText(release->buildType) +
                     ",\"os\":" + jsonText(release->os) + ",\"arch\":" + jsonText(release->arch);
  base::FormatTo(body, ",\"major\":%d,\"minor\":%d,\"micro\":%d,\"hotfix\":%d", numbers[0], numbers[1], numbers[2],
                 numbers[3]);
  body += ",\"manifest_hash\":" + jsonText(release->manifestHash) + ",\"container_checksum\":\"\"" +
          ",\"download_host\":" + jsonText(downloadHost) + "},\"msg\":\"ok\"}";
  replyJson(response, 200, body);
}

// A field as it stands, but with control characters shown as \xNN, so that
// every report stays one line whatever a client sends.
void appendVisible(std::string& line, std::string_view value) {
  for (char c : value) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      line += escaped;
    } else {
      line += c;
    }
  }
}

std::mutex outputMutex;

void printReport(const httplib::Request& request) {
  std::string line = "report:";
  for (const char* field : {"event", "aid", "uid", "level", "detail"}) {
    line += base::Format(" %s=", field);
    appendVisible(line, request.get_param_value(field));
  }
  std::lock_guard lock(outputMutex);
  std::cout << line << std::endl;
}

// Why the server cannot listen on the host and port, found again by the
// steps that listening takes: resolving the host, then binding and
// listening on each of its addresses. The first failure is the reason.
std::string whyNotListening(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE;
  addrinfo* addresses = nullptr;
  int resolved = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &addresses);
  if (resolved != 0) return resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved);
  std::string why;
  for (addrinfo* address = addresses; address != nullptr && why.empty(); address = address->ai_next) {
    int fd = ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC, address->ai_protocol);
    if (fd < 0) {
      why = std::strerror(errno);
      continue;
    }
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    if (::bind(fd, address->ai_addr, address->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
      why = std::strerror(errno);
    }
    ::close(fd);
  }
  ::freeaddrinfo(addresses);
  return why.empty() ? "the system refused it, and it is free again now" : why;
}

std::string hostForUrl(const std::string& host) {
  return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

}  // namespace

int Serve(const ServeOptions& options) {
  // The signals are taken by a thread of their own; every other thread,
  // those of the server included, is created with them blocked.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // The folder is looked at anew for every request: a publish that makes it
  // later is served at once.
  std::string root = options.root;
  struct stat status {};
  if (::stat(root.c_str(), &status) != 0) {
    std::cerr << "publisher: no folder " << root << " yet: nothing is published" << std::endl;
  } else if (!S_ISDIR(status.st_mode)) {
    std::cerr << "publisher: " << root << " is not a folder" << std::endl;
    return 1;
  }

  httplib::Server server;
  std::atomic<std::size_t> waitingConnections{0};
  server.new_task_queue = [&waitingConnections] { return new ConnectionQueue(waitingConnections); };
  // The library's default also shares the port with any other server that
  // asks (SO_REUSEPORT): a second publisher on a taken port must fail instead.
  server.set_socket_options([](int socket) {
    int yes = 1;
    ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // A connection serves requests for as long as its client sends them (the
  // count is shown in the Keep-Alive header: a number any client reads).
  server.set_keep_alive_max_count(std::numeric_limits<std::int32_t>::max());
  server.set_keep_alive_timeout(kIdleSeconds);
  server.set_write_timeout(30);
  // Ranges are ignored (a full reply is always allowed): the launcher never
  // asks for one, and for streamed content the library answers a range past
  // the end with 206 and a length that the file cannot fill.
  server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response&) {
    const_cast<httplib::Request&>(request).ranges.clear();
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_post_routing_handler([&waitingConnections](const httplib::Request&, httplib::Response& response) {
    if (waitingConnections > 0) response.set_header("Connection", "close");
  });

  int port = options.port;
  if (port == 0) {
    port = server.bind_to_any_port(options.host);
  } else if (!server.bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::cerr << "publisher: cannot listen on " << options.host << ":" << options.port << ": "
              << whyNotListening(options.host, options.port) << std::endl;
    return 1;
  }
  std::string downloadHost = options.downloadHost.empty() ? base::Format("http://%s:%d", hostForUrl(options.host), port)
                                                          : options.downloadHost;

  server.Get("/v1/version/query", [root, downloadHost](const httplib::Request& request, httplib::Response& response) {
    queryVersion(root, downloadHost, request, response);
  });
  server.Post("/v1/report/log", [](const httplib::Request& request, httplib::Response& response) {
    printReport(request);
    response.set_content(R"({"code":0,"msg":"ok"})", "application/json");
  });
  server.Get(R"(/(launcher|qrv)/.*)",
             [root, rate = options.rate](const httplib::Request& request, httplib::Response& response) {
               serveFile(root, rate, request, response);
             });

  std::atomic<bool> listenEnded{false};
  std::thread signalThread([&] {
    int signal = 0;
    sigwait(&signals, &signal);
    stopping = true;
    // A stop before the server runs would be lost.
    while (!server.is_running() && !listenEnded) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (!listenEnded) server.stop();
  });

  {
    std::lock_guard lock(outputMutex);
    std::cout << "publisher: listening on " << options.host << ":" << port << std::endl;
  }
  bool listened = server.listen_after_bind();
  listenEnded = true;
  if (stopping) {
    signalThread.join();
    std::cout << "publisher: stopped" << std::endl;
    return 0;
  }
  signalThread.detach();
  if (!listened) {
    std::cerr << "publisher: cannot listen on " << options.host << ":" << port << std::endl;
    return 1;
  }
  return 0;
}

}  // namespace publisher
