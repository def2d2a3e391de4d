#include "app/app/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "app/app/settings.h"
#include "support/in_folder.h"
#include "support/recording_page.h"
#include "support/report_server.h"

namespace {

using namespace std::chrono_literals;
using report_testing::ReportServer;
using testing_support::InFolder;
using testing_support::PageEvent;
using testing_support::ReadFile;
using testing_support::RecordingPage;

const std::string kTipTitle = "网络连接有误";
const std::string kTipText = "请检查网络连接，再尝试重新启动游戏。";

void Serve(httplib::Response& response, const std::string& body) {
  response.set_content(body, "application/octet-stream");
}

// Downloads run on an update thread of their own while the test's thread
// carries out the page events; the log is the installation's log.
class Downloads : public InFolder {
 protected:
  void SetUp() override {
    InFolder::SetUp();
    UseClient(5s);
  }
  void TearDown() override {
    app::downloadClient.reset();
    InFolder::TearDown();
  }

  void UseClient(std::chrono::milliseconds stallLimit) {
    platform::DownloadSettings settings = app::DownloadClientSettings();
    settings.proxy = platform::ProxySettings{};
    settings.stallLimit = stallLimit;
    app::downloadClient = std::make_unique<platform::DownloadClient>(settings);
  }

  base::Error Download(const std::string& url, const std::string& path, std::int64_t& counter, std::int64_t total) {
    base::Error error;
    page_.RunOnUpdateThread([&] { error = app::DownloadFile(url, path, counter, total); });
    return error;
  }
  base::Error UpdateFile(const std::string& path, const std::string& url, std::int64_t& counter, std::int64_t total) {
    base::Error error;
    page_.RunOnUpdateThread([&] { error = app::downloadUpdateFile(path, url, counter, total); });
    return error;
  }

  RecordingPage page_;
};

TEST_F(Downloads, WholeBodyInPlaceCountedOnceWithItsLines) {
  const std::string body(100000, 'b');
  ReportServer server([&](const httplib::Request&, httplib::Response& response) { Serve(response, body); });
  std::string url = server.Base() + "/qrv/1.0.0.1/data.pak";
  std::int64_t counter = 500;
  ASSERT_FALSE(Download(url, "data.pak", counter, 200000));
  EXPECT_EQ(ReadFile(dir_ / "data.pak"), body);
  EXPECT_EQ(counter, 500 + 100000);
  struct stat status {};
  ASSERT_EQ(::stat((dir_ / "data.pak").c_str(), &status), 0);
  EXPECT_EQ(
      status.st_mode & 0777, 0644 & ~[] {
        mode_t m = ::umask(0);
        ::umask(m);
        return m;
      }());
  EXPECT_EQ(Messages(), (std::vector<std::string>{"INFO: Downloading " + url + "...",
                                                  "INFO: Download: " + url + ", succeed. save to data.pak"}));
  auto events = page_.Events("download");
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().Number("downloadBytes"), 100500);
  EXPECT_EQ(events.back().Number("totalBytes"), 200000);
  EXPECT_GT(events.back().Number("speed"), 0);

  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  auto header = [&](const char* name) {
    auto found = requests[0].headers.find(name);
    return found == requests[0].headers.end() ? std::string("<none>") : found->second;
  };
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(header("User-Agent"), app::build::kDownloadUserAgent);
  EXPECT_EQ(header("Range"), "<none>");
  EXPECT_EQ(header("Accept-Encoding"), "gzip");
}

TEST_F(Downloads, NotFoundTwiceLeavesTheFileAndTellsThePlayerOnce) {
  ReportServer server([](const httplib::Request&, httplib::Response& response) {
    response.status = 404;
    response.set_content("no such file", "text/plain");
  });
  dir_.Write("qrv/WindowsNoEditor/a.pak", "old content");
  std::string url = server.Base() + "/qrv/1.0.0.1/WindowsNoEditor/a.pak";
  std::int64_t counter = 7;
  base::Error error = UpdateFile("qrv/WindowsNoEditor/a.pak", url, counter, 100);
  ASSERT_TRUE(error);
  EXPECT_EQ(error.Message(), "server returned 404 Not Found");
  EXPECT_EQ(counter, 7);
  EXPECT_EQ(dir_.Read("qrv/WindowsNoEditor/a.pak"), "old content");
  std::string downloadLine = "ERROR: Download: " + url + " , error: server returned 404 Not Found";
  std::string launcherLine =
      "ERROR: Launcher: download: qrv\\WindowsNoEditor\\a.pak, error: server returned 404 Not Found";
  std::string downloading = "INFO: Downloading " + url + "...";
  EXPECT_EQ(Messages(), (std::vector<std::string>{downloading, downloadLine, launcherLine, downloading, downloadLine,
                                                  launcherLine}));
  auto tips = page_.Events("error-tip");
  ASSERT_EQ(tips.size(), 1u);
  EXPECT_EQ(tips[0].Text("title"), kTipTitle);
  EXPECT_EQ(tips[0].Text("description"), kTipText);
  EXPECT_TRUE(page_.Events("download").empty());
  EXPECT_EQ(server.Requests().size(), 2u);
}

}  // namespace
