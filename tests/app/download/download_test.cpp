/*
 * Runs DownloadFile and downloadUpdateFile against a local ReportServer and checks what each
 * leaves on disk, in the byte counter, in the log and on the page. DownloadFile makes one attempt:
 * it writes the body in place and adds the bytes written to counter only when the attempt
 * succeeds. downloadUpdateFile makes a second attempt after a failure, logs a Launcher line after
 * each failed attempt, and posts one error tip when both fail. The Downloads fixture installs the
 * shared app::downloadClient with no proxy and a chosen stall limit, and runs each call on the
 * page's update thread. BoundedDownloads adds a byte bound on the body.
 */
#include "app/app/download.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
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

// The title and description the error tip must carry, compared byte for byte.
const std::string kTipTitle = "网络连接有误";
const std::string kTipText = "请检查网络连接，再尝试重新启动游戏。";

// The umask can only be read by setting it, so the old mask is put back at once. Expected file
// modes are the requested bits minus this mask.
mode_t Umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// An application/octet-stream body goes out plain. The bounded tests get gzip-encoded bodies from
// this server by using text/plain instead.
void Serve(httplib::Response& response, const std::string& body) {
  response.set_content(body, "application/octet-stream");
}

// Downloads run on an update thread of their own while the test's thread
// carries out the page events; the log is the installation's log.
class Downloads : public InFolder {
 protected:
  void SetUp() override {
    InFolder::SetUp();
    // A 5s stall limit, so only the stall tests, which install their own client, ever reach it.
    UseClient(5s);
  }
  void TearDown() override {
    // The global client is dropped before the folder goes, so no client carries over into the next
    // test.
    app::downloadClient.reset();
    InFolder::TearDown();
  }

  void UseClient(std::chrono::milliseconds stallLimit) {
    // Starts from the app's own download settings and changes only two things. The proxy is
    // cleared so requests go straight to the local server, and the stall limit is set by the
    // caller.
    platform::DownloadSettings settings = app::DownloadClientSettings();
    settings.proxy = platform::ProxySettings{};
    settings.stallLimit = stallLimit;
    app::downloadClient = std::make_unique<platform::DownloadClient>(settings);
  }

  // Hands DownloadFile to the page's update thread and returns the error that call set.
  base::Error Download(const std::string& url, const std::string& path, std::int64_t& counter, std::int64_t total) {
    base::Error error;
    page_.RunOnUpdateThread([&] { error = app::DownloadFile(url, path, counter, total); });
    return error;
  }
  // downloadUpdateFile takes the local path before the url, the reverse of DownloadFile.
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
  // counter goes from 500 to 100,500. The last progress event reports that figure against the
  // total of 200,000, with a speed above zero.
  ASSERT_FALSE(Download(url, "data.pak", counter, 200000));
  EXPECT_EQ(ReadFile(dir_ / "data.pak"), body);
  EXPECT_EQ(counter, 500 + 100000);
  struct stat status {};
  ASSERT_EQ(::stat((dir_ / "data.pak").c_str(), &status), 0);
  // 0644 less the umask, worked out inline the same way as Umask.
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

  // One plain GET that carries the app's user agent and gzip in Accept-Encoding. It has no Range
  // header, so the whole file is asked for.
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
  // A 404 fails both attempts, and the old file and the counter stay as they were. Each attempt
  // logs Downloading, a Download error and a Launcher error whose path has backslashes. Only one
  // tip is posted and there is no progress event.
  base::Error error = UpdateFile("qrv/WindowsNoEditor/a.pak", url, counter, 100);
  ASSERT_TRUE(error);
  // The message is made from the status line, not from the body the server sent.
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

mode_t ModeOf(const std::filesystem::path& path) {
  struct stat status {};
  // 07777 also keeps the setuid, setgid and sticky bits, so none of them may be set. A file that
  // cannot be stat'ed reads as 0.
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// The server breaks the first connection after `sent` bytes of a body it
// announced in full, and sends the whole body to every later request.
TEST_F(Downloads, BodyCutThenGoodRetryCountsTheFileOnce) {
  const std::string body(200000, 'c');
  std::atomic<int> requests{0};
  ReportServer server([&](const httplib::Request&, httplib::Response& response) {
    if (requests++ == 0) {
      response.set_content_provider(body.size(), "application/octet-stream",
                                    [&](size_t offset, size_t, httplib::DataSink& sink) {
                                      if (offset > 0) return false;  // breaks the connection
                                      // Only 30,000 of the 200,000 announced bytes go out before
                                      // the connection breaks.
                                      return sink.write(body.data(), 30000);
                                    });
    } else {
      Serve(response, body);
    }
  });
  dir_.Write("qrv/big.pak", std::string(300000, 'o'));
  std::string url = server.Base() + "/qrv/1.0.0.1/big.pak";
  std::int64_t counter = 1000;
  ASSERT_FALSE(UpdateFile("qrv/big.pak", url, counter, 500000));
  // The cut attempt's 30,000 bytes are never counted. Only the good attempt adds to counter: 1,000
  // + 200,000 = 201,000, the same figure as the last progress event.
  EXPECT_EQ(counter, 1000 + 200000);
  EXPECT_EQ(dir_.Read("qrv/big.pak"), body);
  auto messages = Messages();
  // The five lines are Downloading, the Download error, the Launcher error, Downloading again, and
  // the success line.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_TRUE(messages[1].starts_with("ERROR: Download: " + url + " , error: ")) << messages[1];
  EXPECT_TRUE(messages[2].starts_with("ERROR: Launcher: download: qrv\\big.pak, error: ")) << messages[2];
  EXPECT_EQ(messages[4], "INFO: Download: " + url + ", succeed. save to qrv\\big.pak");
  EXPECT_TRUE(page_.Events("error-tip").empty());
  EXPECT_EQ(page_.Events("download").back().Number("downloadBytes"), 201000);
}

TEST_F(Downloads, BrokenBodyLeavesThePrefixInPlace) {
  const std::string body(100000, 'p');
  ReportServer server([&](const httplib::Request&, httplib::Response& response) {
    response.set_content_provider(body.size(), "application/octet-stream",
                                  [&](size_t offset, size_t, httplib::DataSink& sink) {
                                    if (offset > 0) return false;
                                    return sink.write(body.data(), 40000);
                                  });
  });
  dir_.Write("file.bin", std::string(500000, 'o'));
  std::int64_t counter = 0;
  // The cut attempt fails and adds nothing to counter. The file is truncated, not restored, so it
  // now holds the 40,000 bytes received in place of the old 500,000.
  ASSERT_TRUE(Download(server.Base() + "/file.bin", "file.bin", counter, 100000));
  EXPECT_EQ(counter, 0);
  EXPECT_EQ(dir_.Read("file.bin"), body.substr(0, 40000));
}

TEST_F(Downloads, ShorterBodyTruncatesTheOldFile) {
  ReportServer server([](const httplib::Request&, httplib::Response& response) { Serve(response, "new"); });
  dir_.Write("f.txt", std::string(5000, 'o'));
  std::int64_t counter = 0;
  // The old file is truncated, so 3 new bytes replace 5,000. With a total of 0 the 3 bytes are
  // still counted.
  ASSERT_FALSE(Download(server.Base() + "/f.txt", "f.txt", counter, 0));
  EXPECT_EQ(dir_.Read("f.txt"), "new");
  EXPECT_EQ(counter, 3);
}

TEST_F(Downloads, LastModifiedInTheHttpDateFormSetsBothTimes) {
  struct Case {
    const char* header;   // nullptr: none
    std::int64_t expect;  // 0: the time of writing
  } cases[] = {
      {"Mon, 02 Jan 2006 15:04:05 GMT", 1136214245},
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Thu, 29 Feb 2024 23:59:59 GMT", 1709251199},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 0},
      {"Sun Nov  6 08:49:37 1994", 0},
      {"Mon, 02 Jan 2006 15:04:05 UTC", 0},
      {"Mon, 02 Jan 2006 15:04:05 +0000", 0},
      {"Thu, 30 Feb 2006 15:04:05 GMT", 0},
      {"Mon, 02 Jan 2006 15:04:05 GMT extra", 0},
      {"", 0},
      {nullptr, 0},
  };
  ReportServer server([&](const httplib::Request& request, httplib::Response& response) {
    // The request path is the case's index, so one server serves every case.
    const Case& c = cases[std::stoi(request.path.substr(1))];
    if (c.header) response.set_header("Last-Modified", c.header);
    Serve(response, "dated");
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header ? c.header : "no header");
    // before is taken 2s early, so a written time slightly behind this clock still passes.
    auto before = std::chrono::system_clock::now() - 2s;
    std::int64_t counter = 0;
    ASSERT_FALSE(Download(server.Base() + "/" + std::to_string(&c - cases), "d/dated.txt", counter, 0));
    struct stat status {};
    ASSERT_EQ(::stat((dir_ / "d/dated.txt").c_str(), &status), 0);
    if (c.expect) {
      EXPECT_EQ(status.st_mtim.tv_sec, c.expect);
      EXPECT_EQ(status.st_atim.tv_sec, c.expect);
    } else {
      EXPECT_GE(status.st_mtim.tv_sec, std::chrono::system_clock::to_time_t(before));
    }
  }
}

TEST_F(Downloads, MissingFoldersAreCreatedAndBackslashesAreSeparators) {
  ReportServer server([](const httplib::Request&, httplib::Response& response) { Serve(response, "deep"); });
  std::int64_t counter = 0;
  // Backslashes in a local path act as separators, and missing folders are created at every depth.
  // Three 4-byte bodies bring counter to 12, and the log shows the saved path with backslashes.
  ASSERT_FALSE(Download(server.Base() + "/x", "a/b\\c/d.bin", counter, 0));
  EXPECT_EQ(dir_.Read("a/b/c/d.bin"), "deep");
  ASSERT_FALSE(UpdateFile("qrv/WindowsNoEditor/qrv/Content/x.pak", server.Base() + "/x", counter, 0));
  EXPECT_EQ(dir_.Read("qrv/WindowsNoEditor/qrv/Content/x.pak"), "deep");
  ASSERT_FALSE(Download(server.Base() + "/x", "bare.bin", counter, 0));
  EXPECT_EQ(dir_.Read("bare.bin"), "deep");
  EXPECT_EQ(counter, 12);
  EXPECT_EQ(Messages()[3],
            "INFO: Download: " + server.Base() + "/x, succeed. save to qrv\\WindowsNoEditor\\qrv\\Content\\x.pak");
}

TEST_F(Downloads, FileWhereAFolderShouldBeFailsBeforeAnyRequest) {
  ReportServer server([](const httplib::Request&, httplib::Response& response) { Serve(response, "x"); });
  dir_.Write("qrv", "a file");
  std::string url = server.Base() + "/qrv/1/WindowsNoEditor/x.pak";
  std::int64_t counter = 0;
  // A file named qrv where a folder must go fails the folder step before any request and leaves
  // that file alone. Each attempt logs the folder error, with the folder path ending in a
  // backslash, then a Launcher line, and the tip comes once.
  base::Error error = UpdateFile("qrv/WindowsNoEditor/x.pak", url, counter, 10);
  ASSERT_TRUE(error);
  EXPECT_EQ(server.Requests().size(), 0u);
  EXPECT_EQ(dir_.Read("qrv"), "a file");
  std::string folderLine =
      "ERROR: Download: " + url + ", create folder: qrv\\WindowsNoEditor\\, error: " + error.Message();
  std::string launcherLine = "ERROR: Launcher: download: qrv\\WindowsNoEditor\\x.pak, error: " + error.Message();
  EXPECT_EQ(Messages(), (std::vector<std::string>{folderLine, launcherLine, folderLine, launcherLine}));
  EXPECT_EQ(page_.Events("error-tip").size(), 1u);
}

TEST_F(Downloads, ExecutablesGetTheExecuteBitOtherFilesStay0644) {
  struct Case {
    std::string body;
    mode_t mode;
  } cases[] = {
      {"#!/bin/sh\necho game\n", 0755},
      {std::string("\x7f"
                   "ELF\x02\x01\x01",
                   7) +
           std::string(100, '\0'),
       0755},
      {"#not a script", 0644},
      {"", 0644},
  };
  ReportServer server([&](const httplib::Request& request, httplib::Response& response) {
    Serve(response, cases[std::stoi(request.path.substr(1))].body);
  });
  for (const Case& c : cases) {
    std::int64_t counter = 0;
    ASSERT_FALSE(Download(server.Base() + "/" + std::to_string(&c - cases), "qrv/WindowsNoEditor/qrv.exe", counter, 0));
    EXPECT_EQ(ModeOf(dir_ / "qrv/WindowsNoEditor/qrv.exe"), c.mode & ~Umask()) << c.body;
    // Each case starts without the file, so each case's mode comes from its own download alone.
    std::filesystem::remove(dir_ / "qrv/WindowsNoEditor/qrv.exe");
  }
}

TEST_F(Downloads, GzipBodyIsWrittenAndCountedDecoded) {
  ReportServer server(report_testing::ReplyGzipped);
  std::int64_t counter = 0;
  ASSERT_FALSE(Download(server.Base() + "/m.json", "m.json", counter, 0));
  EXPECT_EQ(dir_.Read("m.json"), report_testing::kGzippedText);
  // counter adds the 26 decoded bytes written to the file, not the compressed bytes received.
  EXPECT_EQ(counter, 26);
}

TEST_F(Downloads, RedirectsAreFollowedUpToTen) {
  ReportServer server([](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/moved") {
      response.set_redirect("/file", 302);
      response.set_content("a page of the redirect itself", "text/html");
    } else if (request.path == "/file") {
      Serve(response, "arrived");
    } else {
      response.set_redirect(request.path + "x", 301);  // an endless chain
    }
  });
  dir_.Write("loop.bin", "kept");
  std::int64_t counter = 0;
  // A 302 that has a page of its own is followed to /file. The endless 301 chain is given up after
  // the first request plus ten redirects, eleven in all. loop.bin stays untouched and counter is
  // 7, from the one good download.
  ASSERT_FALSE(Download(server.Base() + "/moved", "moved.bin", counter, 0));
  EXPECT_EQ(dir_.Read("moved.bin"), "arrived");
  std::size_t before = server.Requests().size();
  base::Error error = Download(server.Base() + "/loop", "loop.bin", counter, 0);
  ASSERT_TRUE(error);
  EXPECT_EQ(server.Requests().size() - before, 11u);
  EXPECT_EQ(dir_.Read("loop.bin"), "kept");
  EXPECT_EQ(counter, 7);
}

TEST_F(Downloads, StalledServerEndsTheAttemptAtTheLimit) {
  UseClient(300ms);
  report_testing::SilentListener neverAccepts(report_testing::SilentListener::Mode::NeverAccept);
  report_testing::SilentListener queueFull(report_testing::SilentListener::Mode::QueueFull);
  ReportServer server([&](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/no-reply") {
      std::this_thread::sleep_for(1500ms);
      Serve(response, "late");
      return;
    }
    response.set_chunked_content_provider("application/octet-stream", [&](size_t offset, httplib::DataSink& sink) {
      if (offset > 0) {
        std::this_thread::sleep_for(1500ms);
        return false;
      }
      return sink.write("head", 4);
    });
  });
  struct Case {
    std::string url;
    std::string kept;  // what the file holds afterwards
  } cases[] = {
      {neverAccepts.URL(), "old"},
      {queueFull.URL(), "old"},
      {server.Base() + "/no-reply", "old"},
      {server.Base() + "/part", "head"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    dir_.Write("stall.bin", "old");
    auto start = std::chrono::steady_clock::now();
    std::int64_t counter = 0;
    base::Error error = Download(c.url, "stall.bin", counter, 0);
    ASSERT_TRUE(error);
    EXPECT_NE(error.Message().find("less than 1024 bytes received in 300ms"), std::string::npos) << error.Message();
    // 1400ms is less than the 1500ms the server holds back, so the client must give up on its own.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1400ms);
    EXPECT_EQ(dir_.Read("stall.bin"), c.kept);
  }
}

TEST_F(Downloads, ProgressTicksAtMostTenASecondThenTheFinalEvent) {
  ReportServer server([](const httplib::Request&, httplib::Response& response) {
    // The 10,000-byte text goes out 16 times, 160,000 bytes in all, as the final event confirms.
    report_testing::StreamSlowly(response, std::string(10000, 'k'), 16, 100ms);
  });
  std::int64_t counter = 5000;
  auto start = std::chrono::steady_clock::now();
  ASSERT_FALSE(Download(server.Base() + "/slow.pak", "slow.pak", counter, 1000000));
  auto elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto events = page_.Events("download");
  ASSERT_GE(events.size(), 10u);
  // The last event is the final one, posted at the end whatever the grid; only the events before
  // it are ticks.
  auto ticks = std::vector<PageEvent>(events.begin(), events.end() - 1);
  // At most ten ticks a second, plus one for rounding, so 1.7s allows 18.
  EXPECT_LE(ticks.size(), static_cast<std::size_t>(elapsed * 10) + 1);
  // The ticks lie on a 100 ms grid that starts once the reply has come,
  // after the request arrived: the k-th tick comes k * 100 ms or later after
  // it (a tick the page was too busy for is left out, never two in one
  // slot). Load only delays a tick, so this holds on any machine.
  ASSERT_EQ(server.Requests().size(), 1u);
  const auto requested = server.Requests()[0].when;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_GE(ticks[i].when - requested, (i + 1) * 100ms) << "tick " << i + 1;
  }
  // And they come every 100 ms, not further apart: most gaps between ticks
  // are nearer 100 ms than 150 ms. A busy machine lengthens a gap only by
  // what it shortens the next one, or leaves a tick out; it would have to
  // leave out every other one to fail this.
  std::vector<std::chrono::steady_clock::duration> gaps;
  for (std::size_t i = 1; i < ticks.size(); ++i) gaps.push_back(ticks[i].when - ticks[i - 1].when);
  ASSERT_GE(gaps.size(), 8u);
  // nth_element puts the median gap in the middle slot without sorting the rest.
  std::nth_element(gaps.begin(), gaps.begin() + gaps.size() / 2, gaps.end());
  EXPECT_LT(gaps[gaps.size() / 2], 125ms) << "median gap";
  double previous = 0;
  bool laterSpeed = false;
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    EXPECT_GE(ticks[i].Number("downloadBytes"), previous);
    previous = ticks[i].Number("downloadBytes");
    EXPECT_EQ(ticks[i].Number("totalBytes"), 1000000);
    // Ticks in the first 950ms must report a speed of 0, and some tick after 1200ms must report a
    // speed above 0.
    if (ticks[i].when - start < 950ms) {
      EXPECT_EQ(ticks[i].Number("speed"), 0) << i;
    }
    if (ticks[i].when - start > 1200ms && ticks[i].Number("speed") > 0) laterSpeed = true;
  }
  EXPECT_TRUE(laterSpeed);
  EXPECT_EQ(events.back().Number("downloadBytes"), 5000 + 160000);
  // The final byte figure includes the starting 5,000. The speed covers only the 160,000 bytes
  // streamed, divided by the elapsed time, within 25%.
  EXPECT_NEAR(events.back().Number("speed"), 160000 / elapsed, 160000 / elapsed * 0.25);
}

TEST_F(Downloads, QuickTransferPostsOnlyTheFinalEventAndATotalOfZeroNothing) {
  ReportServer server([](const httplib::Request&, httplib::Response& response) { Serve(response, "tiny"); });
  std::int64_t counter = 0;
  // A transfer this short posts only the final event. A total of 0 or -1 posts no event at all,
  // but counter still grows by 4 each time: 4 + 4 + 4 = 12.
  ASSERT_FALSE(Download(server.Base() + "/tiny", "tiny", counter, 4));
  auto events = page_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "download");
  EXPECT_EQ(events[0].Number("downloadBytes"), 4);
  EXPECT_GT(events[0].Number("speed"), 0);
  page_.Clear();
  for (std::int64_t total : {0, -1}) ASSERT_FALSE(Download(server.Base() + "/tiny", "tiny", counter, total));
  EXPECT_TRUE(page_.Events().empty());
  EXPECT_EQ(counter, 12);
}

// The URL text is used as it stands: spaces and non-ASCII bytes of the path
// are encoded on the wire, the fragment stays home, and what cannot be
// parsed fails before anything is sent or touched.
TEST_F(Downloads, UrlsAreSentAsTheyStandOrRefusedBeforeAnything) {
  ReportServer server([](const httplib::Request&, httplib::Response& response) { Serve(response, "body"); });
  struct Case {
    std::string path;    // after the server's base
    std::string target;  // what the server receives; empty: the attempt fails
  } cases[] = {
      {"/qrv/1.0.0.1/Win Dir/a b.pak", "/qrv/1.0.0.1/Win%20Dir/a%20b.pak"},
      {"/qrv/1.0.0.1/\xE5\x9C\xB0\xE5\x9B\xBE.pak", "/qrv/1.0.0.1/%E5%9C%B0%E5%9B%BE.pak"},
      {"/qrv/a%20b.pak", "/qrv/a%20b.pak"},
      {"/qrv/a.pak?v=1&w=2", "/qrv/a.pak?v=1&w=2"},
      {"/qrv/a.pak#part", "/qrv/a.pak"},
      {"/qrv/../up.pak", "/qrv/../up.pak"},
      {"/qrv/a%zz.pak", ""},
      {"/qrv/a%2.pak", ""},
      {"/qrv/a.pak%", ""},
      {"/qrv/a\x01.pak", ""},
      {"/qrv/a\n.pak", ""},
      {"/qrv/a\x7f.pak", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    dir_.Write("out/file.pak", "old");
    std::size_t before = server.Requests().size();
    std::int64_t counter = 0;
    base::Error error = Download(server.Base() + c.path, "out/file.pak", counter, 0);
    if (c.target.empty()) {
      ASSERT_TRUE(error);
      EXPECT_TRUE(error.Message().starts_with("parse \"")) << error.Message();
      EXPECT_EQ(server.Requests().size(), before);
      EXPECT_EQ(dir_.Read("out/file.pak"), "old");
      EXPECT_EQ(Messages().back(), "ERROR: Download: " + server.Base() + c.path + " , error: " + error.Message());
    } else {
      ASSERT_FALSE(error) << error.Message();
      ASSERT_EQ(server.Requests().size(), before + 1);
      EXPECT_EQ(server.Requests().back().target, c.target);
      EXPECT_EQ(dir_.Read("out/file.pak"), "body");
    }
  }
  page_.Clear();
  std::int64_t counter = 0;
  // Through downloadUpdateFile, an unparsable URL still brings the one network tip.
  ASSERT_TRUE(UpdateFile("out/file.pak", server.Base() + "/a%zz", counter, 10));
  EXPECT_EQ(page_.Events("error-tip").size(), 1u);
}

TEST_F(Downloads, DownloadingLineShowsTheEncodedUrl) {
  ReportServer server([](const httplib::Request&, httplib::Response& response) { Serve(response, "b"); });
  std::int64_t counter = 0;
  std::string url = server.Base() + "/Win Dir/\xC3\xBC.pak#frag";
  ASSERT_FALSE(Download(url, "u.pak", counter, 0));
  // The Downloading line shows the encoded URL, fragment included. The success line shows the URL
  // as it was given.
  EXPECT_EQ(Messages()[0], "INFO: Downloading " + server.Base() + "/Win%20Dir/%C3%BC.pak#frag...");
  EXPECT_EQ(Messages()[1], "INFO: Download: " + url + ", succeed. save to u.pak");
}

// Downloads with a bound on the body.
class BoundedDownloads : public Downloads {
 protected:
  base::Error Download(const std::string& url, const std::string& path, std::int64_t& counter, std::int64_t bound) {
    base::Error error;
    // The total is 0, so no progress events are posted, and the bound goes as the fifth argument.
    page_.RunOnUpdateThread([&] { error = app::DownloadFile(url, path, counter, 0, bound); });
    return error;
  }
  base::Error UpdateFile(const std::string& path, const std::string& url, std::int64_t& counter, std::int64_t bound) {
    base::Error error;
    // A total of 100, with the bound as the fifth argument.
    page_.RunOnUpdateThread([&] { error = app::downloadUpdateFile(path, url, counter, 100, bound); });
    return error;
  }
};

// A body that passes its bound (the size its manifest gives) fails the
// attempt, whether it comes plain or gzip-encoded (the bound counts the
// decoded bytes written), and leaves the file empty, so an endless body
// cannot fill the disk. Up to the bound, or without one, the body stands.
TEST_F(BoundedDownloads, BodyPastItsBoundFailsAndLeavesTheFileEmpty) {
  auto endless = [](httplib::Response& response, const char* type) {
    // A chunked body that never ends, 32,768 bytes per call. The type decides whether the server
    // gzips it.
    response.set_chunked_content_provider(type, [](size_t, httplib::DataSink& sink) {
      static const std::string block(32768, 'e');
      return sink.write(block.data(), block.size());
    });
  };
  ReportServer server([&](const httplib::Request& request, httplib::Response& response) {
    if (request.path == "/endless-plain") return endless(response, "application/octet-stream");
    if (request.path == "/endless-gzip") return endless(response, "text/plain");  // gzip-encoded by the server
    const bool gzip = request.path.starts_with("/gzip/");
    // The last path segment gives the body size. /gzip/ paths are sent as text/plain and so arrive
    // gzip-encoded.
    std::string body(std::stoul(request.path.substr(request.path.rfind('/') + 1)), gzip ? 'g' : 'p');
    response.set_content(body, gzip ? "text/plain" : "application/octet-stream");
  });
  struct Case {
    std::string path;
    std::int64_t bound;
    std::int64_t kept;  // the size of the body written; -1: the attempt fails
  } cases[] = {
      {"/plain/100000", 100000, 100000},  {"/plain/100001", 100000, -1},
      {"/gzip/300000", 300000, 300000},   {"/gzip/300001", 300000, -1},
      {"/endless-plain", 1000000, -1},    {"/endless-gzip", 1000000, -1},
      {"/plain/5000", 0, 5000},           {"/plain/5000", -1, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + std::to_string(c.bound));
    dir_.Write("qrv/big.pak", std::string(200000, 'o'));
    std::int64_t counter = 10;
    base::Error error = Download(server.Base() + c.path, "qrv\\big.pak", counter, c.bound);
    if (c.kept < 0) {
      ASSERT_TRUE(error);
      EXPECT_EQ(error.Message(), "write qrv\\big.pak: body exceeds " + std::to_string(c.bound) + " bytes");
      EXPECT_EQ(Messages().back(), "ERROR: Download: " + server.Base() + c.path + " , error: " + error.Message());
      // A failed attempt leaves an empty file, not the old 200,000 bytes, and counter stays at 10.
      EXPECT_EQ(dir_.Read("qrv/big.pak"), "");
      EXPECT_EQ(counter, 10);
    } else {
      ASSERT_FALSE(error) << error.Message();
      EXPECT_EQ(std::filesystem::file_size(dir_ / "qrv/big.pak"), static_cast<std::uintmax_t>(c.kept));
      EXPECT_EQ(counter, 10 + c.kept);
    }
  }
}

// Through the retrying wrapper: both attempts stop at the bound, the player
// gets the network tip once, and the file is empty afterwards.
TEST_F(BoundedDownloads, UpdateFilePastItsBoundTwiceTellsThePlayer) {
  ReportServer server([](const httplib::Request&, httplib::Response& response) {
    // An endless gzip-encoded body against a 64-byte bound fails both attempts.
    response.set_chunked_content_provider("text/plain", [](size_t, httplib::DataSink& sink) {
      static const std::string block(32768, 'z');
      return sink.write(block.data(), block.size());
    });
  });
  dir_.Write("qrv/WindowsNoEditor/a.pak", "old content");
  std::int64_t counter = 0;
  base::Error error = UpdateFile("qrv/WindowsNoEditor/a.pak", server.Base() + "/a.pak", counter, 64);
  ASSERT_TRUE(error);
  EXPECT_EQ(error.Message(), "write qrv\\WindowsNoEditor\\a.pak: body exceeds 64 bytes");
  EXPECT_EQ(server.Requests().size(), 2u);
  EXPECT_EQ(page_.Events("error-tip").size(), 1u);
  EXPECT_EQ(dir_.Read("qrv/WindowsNoEditor/a.pak"), "");
  EXPECT_EQ(counter, 0);
}

// A server that trickles its body too slowly to send 1,024
// bytes in any span of the stall limit fails like one that sends nothing;
// a slow server that keeps above it is waited for.
TEST_F(Downloads, TricklingServerFailsLikeAStall) {
  // With a 1s limit, the trickle of 8-byte pieces every 50ms brings about 160 bytes a second, far
  // below 1,024. The steady path sends 15 pieces of 2,000 bytes, 30,000 in all, and must finish.
  UseClient(1000ms);
  ReportServer server([](const httplib::Request& request, httplib::Response& response) {
    const bool trickle = request.path == "/trickle";
    report_testing::StreamSlowly(response, std::string(trickle ? 8 : 2000, 't'), trickle ? 1000 : 15,
                                 trickle ? 50ms : 100ms);
  });
  dir_.Write("slow.bin", "old");
  std::int64_t counter = 0;
  auto start = std::chrono::steady_clock::now();
  base::Error error = Download(server.Base() + "/trickle", "slow.bin", counter, 0);
  ASSERT_TRUE(error);
  // The limit appears as 1s in the message, just as the shorter one appeared as 300ms.
  EXPECT_EQ(error.Message(), "less than 1024 bytes received in 1s");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_EQ(dir_.Read("slow.bin").find_first_not_of('t'), std::string::npos);  // a transport failure keeps what came
  // Only a successful attempt adds to counter, so the trickled bytes are not counted.
  EXPECT_EQ(counter, 0);

  ASSERT_FALSE(Download(server.Base() + "/steady", "steady.bin", counter, 0));
  EXPECT_EQ(dir_.Read("steady.bin"), std::string(30000, 't'));
}

}  // namespace
