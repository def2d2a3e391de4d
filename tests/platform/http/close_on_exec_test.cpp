#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "app/action_log/report_client.h"
#include "app/utils/http.h"
#include "platform/download_client.h"
#include "support/eventually.h"
#include "support/report_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using report_testing::SilentListener;

// The sockets of this process, by descriptor.
std::set<int> Sockets() {
  std::set<int> sockets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    auto target = std::filesystem::read_symlink(entry.path(), error);
    if (!error && target.string().starts_with("socket:")) sockets.insert(std::stoi(entry.path().filename()));
  }
  return sockets;
}

// Every socket a client opens is close-on-exec, so that no program the
// launcher starts inherits a connection. The server never accepts: the
// connection stays open (the kernel completes it) until the client gives up.
TEST(CloseOnExec, SocketsOfEveryClient) {
  testing_support::TempDir dir;
  SilentListener server(SilentListener::Mode::NeverAccept);
  std::string url = server.URL();
  utils::httpGetSettings.stallLimit = 1500ms;
  platform::DownloadClient downloads({.userAgent = "test", .proxy = platform::ProxySettings{}, .stallLimit = 1500ms});
  action_log::ReportClient reports(platform::ProxySettings{});
  platform::RequestURL request;
  ASSERT_FALSE(platform::ParseRequestURL(url, request));

  struct Case {
    const char* name;
    std::function<void()> transfer;
  } cases[] = {
      {"download",
       [&] {
         downloads.Do(request, (dir / "file").string())->WaitUntil(std::chrono::steady_clock::time_point::max());
       }},
      {"version query",
       [&] {
         std::string body;
         utils::HttpGet(url, body);
       }},
      {"report", [&] { reports.PostForm(url, "a=1"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::set<int> before = Sockets();
    std::thread transfer(c.transfer);
    std::set<int> opened;
    EXPECT_TRUE(report_testing::Eventually(
        [&] {
          opened.clear();
          for (int fd : Sockets()) {
            if (!before.count(fd)) opened.insert(fd);
          }
          return !opened.empty();
        },
        1000ms));
    for (int fd : opened) {
      int flags = ::fcntl(fd, F_GETFD);
      EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC)) << "socket " << fd << " is inherited by started programs";
    }
    transfer.join();
  }
}

}  // namespace
