#pragma once
// A report server on 127.0.0.1 inside the test, and the waits the report
// tests need.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/app/build_config.h"
#include "support/eventually.h"

namespace report_testing {

using namespace std::chrono_literals;

struct Received {
  std::string method;
  std::string target;
  std::string body;
  httplib::Headers headers;
  int remotePort = 0;
  httplib::Params params;  // the decoded form fields
  std::chrono::steady_clock::time_point when;

  std::string Field(const std::string& name) const {
    auto found = params.find(name);
    return found == params.end() ? "<none>" : found->second;
  }
};

class ReportServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  using Observer = std::function<void(const Received&)>;

  static void ReplyCodeZero(const httplib::Request&, httplib::Response& response) {
    response.set_content(R"({"code":0,"msg":"ok"})", "application/json");
  }

  explicit ReportServer(Handler handler = ReplyCodeZero) : ReportServer(0, std::move(handler)) {}

  // On a fixed port of 127.0.0.1 (0: any free one), such as the one a
  // launcher build has compiled in.
  explicit ReportServer(int port, Handler handler = ReplyCodeZero) : handler_(std::move(handler)) {
    auto record = [this](const httplib::Request& request, httplib::Response& response) {
      Received received{request.method, request.target, request.body, request.headers, request.remote_port,
                        request.params, std::chrono::steady_clock::now()};
      Observer observer;
      {
        std::lock_guard lock(mutex_);
        received_.push_back(received);
        observer = observer_;
      }
      changed_.notify_all();
      if (observer) observer(received);
      handler_(request, response);
    };
    // Idle connections are held this long; the server's end waits for them.
    server_.set_keep_alive_timeout(1);
    server_.Post(".*", record);
    server_.Get(".*", record);
    if (port == 0) {
      port_ = server_.bind_to_any_port("127.0.0.1");
    } else if (server_.bind_to_port("127.0.0.1", port)) {
      port_ = port;
    } else {
      throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port));
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() has no effect on a server that is not yet running.
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }

  ~ReportServer() {
    Release();
    server_.stop();
    thread_.join();
  }

  // Called with each request as it arrives, before it is answered (so
  // before its sender can go on), on the server's thread.
  void OnArrival(Observer observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
  }

  int Port() const { return port_; }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string URL() const { return Base() + "/v1/report/log"; }

  std::vector<Received> Requests() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  bool WaitForRequests(std::size_t count, std::chrono::milliseconds bound = 20s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, bound, [&] { return received_.size() >= count; });
  }

  // For handlers: blocks until Release (or the server's end), at most `bound`.
  void HoldUntilReleased(std::chrono::milliseconds bound = 60s) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, bound, [&] { return released_; });
  }

  void Release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  Handler handler_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> received_;
  Observer observer_;
  bool released_ = false;
};

// A TCP listener on 127.0.0.1 that answers nothing: it either closes every
// connection at once, or never accepts (the kernel completes the handshake
// and the request waits unread), or never accepts with its queue already
// full (a new connection is never even completed).
class SilentListener {
 public:
  enum class Mode { CloseAtOnce, NeverAccept, QueueFull };

  explicit SilentListener(Mode mode) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, mode == Mode::QueueFull ? 0 : 128);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    if (mode == Mode::QueueFull) {
      // The queue holds one completed connection more than its length; a
      // further one stays half open, which ends the filling.
      for (int i = 0; i < 4; ++i) {
        int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers_.push_back(filler);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (mode == Mode::CloseAtOnce) {
      thread_ = std::thread([this] {
        for (;;) {
          int connection = ::accept(fd_, nullptr, nullptr);
          if (connection < 0) return;
          ::close(connection);
        }
      });
    }
  }

  ~SilentListener() {
    ::shutdown(fd_, SHUT_RDWR);  // ends a waiting accept
    if (thread_.joinable()) thread_.join();
    for (int filler : fillers_) ::close(filler);
    ::close(fd_);
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/report/log"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::vector<int> fillers_;
};

// A reply handler: the JSON text kGzippedText, gzip-compressed, with its
// Content-Encoding.
inline const std::string kGzippedText = R"({"code":0,"msg":"gzipped"})";
inline void ReplyGzipped(const httplib::Request&, httplib::Response& response) {
  static const char gzipped[] =
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xab\x56\x4a\xce\x4f\x49\x55\xb2\x32\xd0\x51\xca\x2d\x4e\x57\xb2\x52"
      "\x4a\xaf\xca\x2c\x28\x48\x4d\x51\xaa\x05\x00\xa6\xf6\x53\x05\x1a\x00\x00\x00";
  response.set_header("Content-Encoding", "gzip");
  response.set_content(std::string(gzipped, sizeof gzipped - 1), "application/octet-stream");
}

// Streams `count` copies of `block` (chunked, no length given), each after
// a pause, as a slow server would.
inline void StreamSlowly(httplib::Response& response, std::string block, std::size_t count,
                         std::chrono::milliseconds pause) {
  response.set_chunked_content_provider(
      "application/octet-stream", [block = std::move(block), count, pause](size_t offset, httplib::DataSink& sink) {
        if (offset >= count * block.size()) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(pause);
        return sink.write(block.data(), block.size());
      });
}

// The port of the report server this launcher build has compiled in, when it
// is on this machine (127.0.0.1); 0 otherwise.
inline int CompiledInReportPort() {
  std::string host = app::build::kReportHost;
  return host.rfind("127.0.0.1:", 0) == 0 ? std::stoi(host.substr(10)) : 0;
}

// The events of the reports received so far, in order of arrival. Reports
// are posts: the other requests a server on the build's shared port gets
// (version queries, downloads) are none.
inline std::vector<std::string> Events(ReportServer& server) {
  std::vector<std::string> events;
  for (const Received& request : server.Requests()) {
    if (request.method == "POST") events.push_back(request.Field("event"));
  }
  return events;
}

}  // namespace report_testing
