#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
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

// The sockets of this process: descriptor and inode.
std::map<int, std::string> Sockets() {
  std::map<int, std::string> sockets;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with("socket:[")) {
      sockets.emplace(std::stoi(entry.path().filename()), target.substr(8, target.size() - 9));
    }
  }
  return sockets;
}

// The inodes of the machine's TCP sockets of this network namespace.
std::set<std::string> TcpInodes() {
  std::set<std::string> inodes;
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string field;
    for (int column = 0; column < 10; ++column) fields >> field;
    inodes.insert(field);
  }
  return inodes;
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
    std::map<int, std::string> before = Sockets();
    std::thread transfer(c.transfer);
    // Once the connection stands, every descriptor the client made for it
    // (libcurl's own included) is there.
    std::set<int> opened;
    EXPECT_TRUE(report_testing::Eventually(
        [&] {
          opened.clear();
          std::set<std::string> tcp = TcpInodes();
          bool connected = false;
          for (const auto& [fd, inode] : Sockets()) {
            if (before.count(fd) && before[fd] == inode) continue;
            opened.insert(fd);
            connected = connected || tcp.count(inode);
          }
          return connected;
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
