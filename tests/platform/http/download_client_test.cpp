/*
 * Tests `DownloadClient` against local `ReportServer` instances. `Do` hands back a `Download` once
 * headers arrive, then copies the body on its own thread, and the tests wait on it with
 * `WaitUntil` before checking `Err`, `BytesComplete` and the file. Further tests cover refused
 * statuses, transport failures, destination folders, proxy choice, failed writes and the encoding
 * of the request line. The last test covers `ParseHTTPDate`.
 */
#include "platform/download_client.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <thread>

#include "support/report_server.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using platform::Download;
using platform::DownloadClient;
using report_testing::ReportServer;

// Every client sends the same user agent with a 5 s stall limit; the proxy settings default to
// empty.
DownloadClient NewClient(platform::ProxySettings proxy = {}) {
  return DownloadClient({.userAgent = "abcd", .proxy = proxy, .stallLimit = 5s});
}

platform::RequestURL URL(const std::string& text) {
  platform::RequestURL url;
  // `EXPECT_FALSE` reports a refused text without stopping the test, and the URL is still
  // returned.
  EXPECT_FALSE(platform::ParseRequestURL(text, url)) << text;
  return url;
}

TEST(DownloadClient, ReturnsAtTheHeadersAndCopiesOnItsOwnThreadWithASampledRate) {
  testing_support::TempDir dir;
  ReportServer server([](const httplib::Request&, httplib::Response& response) {
    // The server streams 25 blocks of 100000 bytes, 100 ms apart, so the full body takes about 2.5
    // s.
    report_testing::StreamSlowly(response, std::string(100000, 'r'), 25, 100ms);
  });
  DownloadClient client = NewClient();
  auto start = Download::Clock::now();
  auto download = client.Do(URL(server.Base() + "/f"), (dir / "sub/f").string());
  // `Do` must return at the headers, well before the body has arrived.
  EXPECT_LT(Download::Clock::now() - start, 1s);
  EXPECT_FALSE(download->IsComplete());
  EXPECT_EQ(download->Filename(), (dir / "sub/f").string());
  EXPECT_EQ(download->BytesPerSecond(), 0);  // no sample before a second has passed
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(download->IsComplete());
  EXPECT_GT(download->BytesComplete(), 0);
  double sampled = download->BytesPerSecond();
  // Ten blocks a second give about 1,000,000 bytes per second; the bounds leave room for timing.
  EXPECT_GT(sampled, 300000);  // about ten blocks a second
  EXPECT_LT(sampled, 1500000);
  EXPECT_TRUE(download->WaitUntil(Download::Clock::now() + 20s));
  auto seconds = std::chrono::duration<double>(Download::Clock::now() - start).count();
  ASSERT_FALSE(download->Err()) << download->Err().Message();
  EXPECT_EQ(download->BytesComplete(), 25 * 100000);
  // At the end the rate is total bytes over elapsed time within 20%; for example, 2.5 s gives
  // 1,000,000.
  EXPECT_NEAR(download->BytesPerSecond(), 2500000 / seconds, 2500000 / seconds * 0.2);
  EXPECT_EQ(dir.Read("sub/f"), std::string(2500000, 'r'));
}

TEST(DownloadClient, RefusedStatusLeavesTheFileWithTheReasonPhrase) {
  testing_support::TempDir dir;
  ReportServer server([](const httplib::Request& request, httplib::Response& response) {
    // The status is taken from the path, so "/404" answers 404.
    response.status = std::stoi(request.path.substr(1));
    response.set_content("error page", "text/html");
  });
  struct Case {
    int status;
    std::string error;
  } cases[] = {
      {404, "server returned 404 Not Found"},
      {500, "server returned 500 Internal Server Error"},
      {503, "server returned 503 Service Unavailable"},
      {304, "server returned 304 Not Modified"},
      {302, "server returned 302 Found"},  // no Location: nothing to follow
      {418, "server returned 418 I'm a teapot"},
      {599, "server returned 599 "},
  };
  DownloadClient client = NewClient();
  dir.Write("kept", "local");
  for (const Case& c : cases) {
    // A refused status finishes the download inside `Do`, writes no bytes and keeps the existing
    // file.
    auto download = client.Do(URL(server.Base() + "/" + std::to_string(c.status)), (dir / "kept").string());
    EXPECT_TRUE(download->IsComplete());
    EXPECT_EQ(download->Err().Message(), c.error);
    EXPECT_EQ(download->BytesComplete(), 0);
    EXPECT_EQ(dir.Read("kept"), "local");
  }
  // Any status from 200 to 299 counts as success, and the body is written even when it is an error
  // page.
  for (int status : {200, 201, 203, 206, 299}) {
    auto download = client.Do(URL(server.Base() + "/" + std::to_string(status)), (dir / "ok").string());
    download->WaitUntil(Download::Clock::time_point::max());
    EXPECT_FALSE(download->Err()) << status;
    EXPECT_EQ(dir.Read("ok"), "error page");
  }
}

TEST(DownloadClient, TransportFailureNamesTheRequest) {
  testing_support::TempDir dir;
  std::string url;
  {
    ReportServer gone;
    url = gone.Base() + "/file";
  }
  DownloadClient client = NewClient();
  auto download = client.Do(URL(url), (dir / "file").string());
  ASSERT_TRUE(download->IsComplete());
  EXPECT_TRUE(download->Err().Message().starts_with("Get \"" + url + "\": ")) << download->Err().Message();
  EXPECT_FALSE(std::filesystem::exists(dir / "file"));
}

TEST(DownloadClient, DestinationFolderCreatedWhenMissingElseItsError) {
  testing_support::TempDir dir;
  ReportServer server([](const httplib::Request&, httplib::Response& response) {
    response.set_content("x", "application/octet-stream");
  });
  DownloadClient client = NewClient();
  // A destination mixing backslashes and slashes still creates new/deeper.
  auto made = client.Do(URL(server.Base() + "/x"), (dir / "new\\deeper/file").string());
  made->WaitUntil(Download::Clock::time_point::max());
  EXPECT_FALSE(made->Err()) << made->Err().Message();
  EXPECT_EQ(dir.Read("new/deeper/file"), "x");

  // "blocker" is a plain file, so the check of the folder below it must fail.
  dir.Write("blocker", "file");
  auto blocked = client.Do(URL(server.Base() + "/x"), (dir / "blocker/sub/file").string());
  blocked->WaitUntil(Download::Clock::time_point::max());
  EXPECT_TRUE(blocked->Err().Message().starts_with("error checking destination directory: "))
      << blocked->Err().Message();

  std::filesystem::create_directories(dir / "ro");
  // The folder is made read-and-execute only so that creating "sub" inside it fails; full
  // permissions are restored afterwards so the temporary folder can be removed.
  std::filesystem::permissions(dir / "ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  if (::geteuid() != 0) {  // root writes anywhere
    auto refused = client.Do(URL(server.Base() + "/x"), (dir / "ro/sub/file").string());
    refused->WaitUntil(Download::Clock::time_point::max());
    EXPECT_TRUE(refused->Err().Message().starts_with("error creating destination directory: "))
        << refused->Err().Message();
  }
  std::filesystem::permissions(dir / "ro", std::filesystem::perms::owner_all);
}

// Plain-HTTP downloads go through the environment's proxy unless the host
// is exempt or local.
TEST(DownloadClient, ProxyOfTheSettings) {
  testing_support::TempDir dir;
  ReportServer proxy([](const httplib::Request&, httplib::Response& response) {
    response.set_content("via proxy", "application/octet-stream");
  });
  ReportServer server([](const httplib::Request&, httplib::Response& response) {
    response.set_content("direct", "application/octet-stream");
  });
  std::string proxyAddress = "127.0.0.1:" + std::to_string(proxy.Port());
  struct Case {
    std::string url, noProxy, expect;
  } cases[] = {
      {"http://files.invalid/a", "", "via proxy"},
      {server.Base() + "/a", "", "direct"},
      {"http://files.invalid/a", ".invalid", ""},  // direct to a host that does not exist
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " " + c.noProxy);
    DownloadClient client = NewClient({.httpProxy = proxyAddress, .httpsProxy = "", .noProxy = c.noProxy});
    auto download = client.Do(URL(c.url), (dir / "p").string());
    download->WaitUntil(Download::Clock::time_point::max());
    if (c.expect.empty()) {
      EXPECT_TRUE(download->Err());
    } else {
      ASSERT_FALSE(download->Err()) << download->Err().Message();
      EXPECT_EQ(dir.Read("p"), c.expect);
    }
  }
  // Only the first case reaches the proxy, and it receives the full URL as the request target.
  EXPECT_EQ(proxy.Requests().size(), 1u);
  EXPECT_EQ(proxy.Requests()[0].target, "http://files.invalid/a");
}

// A write the file system refuses part-way (here the process's file-size
// limit, as a full disk would) fails the attempt and leaves the file empty,
// so the space is free again for the next start.
TEST(DownloadClient, FailedWriteLeavesTheFileEmpty) {
  testing_support::TempDir dir;
  ReportServer server([](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(200000, 'w'), "application/octet-stream");
  });
  dir.Write("full.bin", "old");
  DownloadClient client = NewClient();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // `SIGXFSZ` is ignored so that writing past the 50000-byte limit makes the write fail instead of
  // ending the process; the body is 200000 bytes.
  auto previous = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 50000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto download = client.Do(URL(server.Base() + "/full.bin"), (dir / "full.bin").string());
  download->WaitUntil(Download::Clock::time_point::max());
  ::setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  ASSERT_TRUE(download->Err());
  EXPECT_TRUE(download->Err().Message().starts_with("write " + (dir / "full.bin").string() + ": "))
      << download->Err().Message();
  // The old content is gone and nothing of the partial body is kept.
  EXPECT_EQ(dir.Read("full.bin"), "");
}

// A server that refuses, as strict servers and proxies do, a request line
// with a byte that may not stand raw in a path or query.
TEST(DownloadClient, StrictServerAcceptsTheRequestLine) {
  testing_support::TempDir dir;
  ReportServer strict([](const httplib::Request& request, httplib::Response& response) {
    // Only unreserved characters, sub-delimiters, ':', '@', '/', '%' and '?' are let through.
    static const std::string allowed =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&'()*+,;=:@/%?";
    if (request.target.find_first_not_of(allowed) != std::string::npos) {
      response.status = 400;
      return;
    }
    response.set_content("accepted", "application/octet-stream");
  });
  DownloadClient client = NewClient();
  auto download =
      client.Do(URL(strict.Base() + "/v/a^b|c`d<e>\\\"{x}.pak?k=[1]&s=a b#f|g"), (dir / "strict.pak").string());
  download->WaitUntil(Download::Clock::time_point::max());
  ASSERT_FALSE(download->Err()) << download->Err().Message();
  EXPECT_EQ(dir.Read("strict.pak"), "accepted");
  ASSERT_EQ(strict.Requests().size(), 1u);
  EXPECT_EQ(strict.Requests()[0].target, "/v/a%5Eb%7Cc%60d%3Ce%3E%5C%22%7Bx%7D.pak?k=%5B1%5D&s=a%20b");
}

// Only "Day, DD Mon YYYY HH:MM:SS GMT" is accepted. A one-digit hour is accepted: 5:04:05 gives
// 1136214245 - 36000 = 1136178245. A one-digit day, a lower-case month or zone and a two-digit
// year are refused, as are out-of-range times and 29 Feb 1900, while 29 Feb 2000 is a valid date.
TEST(HttpDate, OnlyTheGmtFormOfTheHttpDate) {
  struct Case {
    const char* text;
    std::int64_t seconds;  // -1: refused
  } cases[] = {
      {"Mon, 02 Jan 2006 15:04:05 GMT", 1136214245},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      {"Mon, 02 Jan 2006 5:04:05 GMT", 1136178245},
      {"Sat, 29 Feb 2000 12:00:00 GMT", 951825600},
      {"Mon, 29 Feb 1900 12:00:00 GMT", -1},
      {"Mon, 2 Jan 2006 15:04:05 GMT", -1},
      {"Mon, 02 jan 2006 15:04:05 GMT", -1},
      {"Xyz, 02 Jan 2006 15:04:05 GMT", -1},
      {"Mon, 02 Jan 06 15:04:05 GMT", -1},
      {"Mon, 02 Jan 2006 24:00:00 GMT", -1},
      {"Mon, 02 Jan 2006 15:60:05 GMT", -1},
      {"Mon, 02 Jan 2006 15:04:60 GMT", -1},
      {"Mon, 02 Jan 2006 15:04:05 gmt", -1},
      {"Mon, 02 Jan 2006 15:04:05", -1},
      {"Mon,02 Jan 2006 15:04:05 GMT", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    // The result is compared only when parsing succeeds, so the preset -1 is never checked.
    std::int64_t seconds = -1;
    bool parsed = platform::ParseHTTPDate(c.text, seconds);
    EXPECT_EQ(parsed, c.seconds != -1) << c.text;
    if (parsed) {
      EXPECT_EQ(seconds, c.seconds) << c.text;
    }
  }
}

}  // namespace
