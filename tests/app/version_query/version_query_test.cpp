/*
 * Runs app::queryGameVersion and app::queryLauncherVersion end to end against a local Publisher
 * that serves both the version query and the per-version manifests. It then checks the version and
 * both manifests returned, the log lines in order, the tips shown on the page and what is left on
 * disk. The VersionQueries fixture points the app's global URLs and download client at the
 * publisher in SetUp and undoes that in TearDown. Each query runs on the page's update thread.
 * Separate tests cover the two manifest filters and a size bound on manifests.
 */
#include "app/app/version_query.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include "app/app/download.h"
#include "app/app/settings.h"
#include "app/utils/http.h"
#include "support/in_folder.h"
#include "support/recording_page.h"
#include "support/report_server.h"

namespace {

using namespace std::chrono_literals;
using file_utils::Manifest;
using file_utils::NCFileInfo;
using report_testing::ReportServer;
using testing_support::InFolder;
using testing_support::RecordingPage;

// Any 32-hex-digit digest; it only has to pass through into the remote manifest, and the query
// does not compare it with local files.
const std::string kMd5 = "0123456789abcdef0123456789abcdef";
const std::string kReply = R"({"code":0,"msg":"ok","data":{"product":"qrv","major":1,"minor":2,"micro":3,"hotfix":4}})";

// One reply of the test server: status and body.
struct Answer {
  int status = 200;
  std::string body;
};

// The API server and the download server in one: the version query, and the
// manifests of every version. Each path answers from a queue of answers
// (the last one stays) or, for a manifest without any, "{}".
class Publisher {
 public:
  // Every request is answered by next() from this handler, keyed on the request path without its
  // query string.
  Publisher()
      : server_([this](const httplib::Request& request, httplib::Response& response) {
          Answer answer = next(request.path);
          response.status = answer.status;
          response.set_content(answer.body, "application/octet-stream");
        }) {}

  // Replaces any queue already set for the path, so a test can change what a path answers between
  // queries.
  void Answers(const std::string& path, std::vector<Answer> answers) {
    std::lock_guard lock(mutex_);
    answers_[path] = std::move(answers);
  }
  std::string Base() const { return server_.Base(); }
  std::vector<report_testing::Received> Requests() { return server_.Requests(); }

 private:
  // With the queue {500, 404, 200}, the first request gets 500, the second 404, and every later
  // one 200. A path with no queue that does not end in /manifest.json, such as an unset version
  // query, gets a 404.
  Answer next(const std::string& path) {
    // next() and Answers() both lock mutex_ before touching answers_.
    std::lock_guard lock(mutex_);
    auto found = answers_.find(path);
    if (found == answers_.end() || found->second.empty()) {
      return path.ends_with("/manifest.json") ? Answer{200, "{}"} : Answer{404, "404 page not found"};
    }
    Answer answer = found->second.front();
    if (found->second.size() > 1) found->second.erase(found->second.begin());
    return answer;
  }

  std::mutex mutex_;
  std::map<std::string, std::vector<Answer>> answers_;
  // Declared last, so it is built after, and destroyed before, the mutex and map that its handler
  // uses.
  ReportServer server_;
};

// An installation in a temporary folder, with the settings pointing at the
// test's publisher as start-up would leave them.
class VersionQueries : public InFolder {
 protected:
  // Sets the branch and local version the queries report and points the API base and both download
  // bases at the publisher. The game and launcher bases differ in their last segment, and the
  // paths the tests register follow each.
  void SetUp() override {
    InFolder::SetUp();
    app::AppBranch = "windows_zelk";
    app::AppVersion.Store("1.0.0.0");
    app::APIServerBaseURL = publisher_.Base();
    app::QrvOSSBaseURL = publisher_.Base() + "/qrv/windows_union";
    app::LauncherOSSBaseURL = publisher_.Base() + "/launcher/windows_zelk";
    platform::DownloadSettings settings = app::DownloadClientSettings();
    // Both the download client and utils::httpGetSettings get empty ProxySettings; these are the
    // two ways the queries reach the publisher.
    settings.proxy = platform::ProxySettings{};
    settings.stallLimit = 5s;
    app::downloadClient = std::make_unique<platform::DownloadClient>(settings);
    utils::httpGetSettings.proxy = platform::ProxySettings{};
  }
  // Undoes SetUp's global changes: the client is dropped and the HTTP settings are reset before
  // InFolder removes the folder.
  void TearDown() override {
    app::downloadClient.reset();
    utils::httpGetSettings = {};
    InFolder::TearDown();
  }

  // Holds what one query hands back; ExpectFailed checks all four fields for the shape of a
  // failure.
  struct Result {
    base::Error error;
    Manifest local, remote;
    std::string version;
  };

  // The lambda captures result by reference, so this relies on RunOnUpdateThread returning only
  // after the query has run.
  Result QueryGame() {
    Result result;
    page_.RunOnUpdateThread([&] { result.error = app::queryGameVersion(result.local, result.remote, result.version); });
    return result;
  }
  Result QueryLauncher() {
    Result result;
    page_.RunOnUpdateThread(
        [&] { result.error = app::queryLauncherVersion(result.local, result.remote, result.version); });
    return result;
  }

  // Gathers the title and description of every error-tip event the page recorded, in order.
  std::vector<std::pair<std::string, std::string>> Tips() const {
    std::vector<std::pair<std::string, std::string>> tips;
    for (const auto& event : page_.Events("error-tip"))
      tips.emplace_back(event.Text("title"), event.Text("description"));
    return tips;
  }

  // Drops the first count log lines; a count past the end yields an empty list instead of an
  // iterator out of range, for example 5 of 3 lines gives none.
  std::vector<std::string> MessagesSince(std::size_t count) const {
    std::vector<std::string> all = Messages();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(count, all.size())), all.end());
  }

  // The shape every failed query must have: an error, both manifests empty and no version.
  void ExpectFailed(const Result& result) {
    EXPECT_TRUE(result.error);
    EXPECT_TRUE(result.local.empty());
    EXPECT_TRUE(result.remote.empty());
    EXPECT_EQ(result.version, "");
  }

  // The title and description pair shown for network failures; tests compare Tips() with it.
  const std::pair<std::string, std::string> kNetworkTip{"网络连接有误", "请检查网络连接，再尝试重新启动游戏。"};
  Publisher publisher_;
  RecordingPage page_;
};

TEST_F(VersionQueries, GameQueryInItsOrderWithItsLines) {
  publisher_.Answers("/v1/version/query", {{200, kReply}});
  // The Saved/Config entry is one the game filter drops, so only qrv.exe reaches result.remote.
  publisher_.Answers("/qrv/windows_union/1.2.3.4/manifest.json",
                     {{200, R"({"WindowsNoEditor/qrv.exe": {"size": 3, "md5": ")" + kMd5 +
                                R"("}, "WindowsNoEditor/qrv/Saved/Config/Game.ini": {"size": 1, "md5": "x"}})"}});
  dir_.Write("qrv/WindowsNoEditor/qrv.exe", "abc");
  // A save file lies under Saved, which the game filter excludes, so the local manifest lists only
  // qrv.exe.
  dir_.Write("qrv/WindowsNoEditor/qrv/Saved/SaveGames/1.sav", "mine");
  Result result = QueryGame();
  ASSERT_FALSE(result.error) << result.error.Message();
  EXPECT_EQ(result.version, "1.2.3.4");
  EXPECT_EQ(result.remote, (Manifest{{"WindowsNoEditor/qrv.exe", {3, kMd5}}}));
  // The local entry is computed from the three bytes written, so its size is 3 and its digest
  // differs from the remote one; the query still succeeds.
  EXPECT_EQ(result.local, (Manifest{{"WindowsNoEditor/qrv.exe", {3, "900150983cd24fb0d6963f7d28e17f72"}}}));
  // The downloaded copy of the manifest is removed after a good read, but its folder stays.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "res/config/manifest.json"));
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "res/config"));
  std::string manifestURL = publisher_.Base() + "/qrv/windows_union/1.2.3.4/manifest.json";
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "INFO: start query game version",
                            "INFO: Request the game latest version",
                            "INFO: game version info. local: 1.0.0.0, server: 1.2.3.4",
                            "INFO: Downloading " + manifestURL + "...",
                            "INFO: Download: " + manifestURL + ", succeed. save to res/config/manifest.json",
                            "INFO: calc game localManifest",
                        }));
  auto requests = publisher_.Requests();
  // Exactly two requests: the version query and one manifest fetch.
  ASSERT_EQ(requests.size(), 2u);
  // The game query asks for branch windows_union and product qrv, not for the AppBranch set in
  // SetUp.
  EXPECT_EQ(requests[0].target, "/v1/version/query?branch=windows_union&product=qrv");
  // A successful query raises no tip or other page event.
  EXPECT_TRUE(page_.Events().empty());
}

TEST_F(VersionQueries, LauncherQueryInItsOrderWithItsLines) {
  app::APIServerBaseURL = publisher_.Base() + "/";  // a trailing slash doubles the next one
  publisher_.Answers("//v1/version/query", {{200, R"({"code":0,"data":{"major":2,"hotfix":9}})"}});
  // Of the three remote entries, conf.json and the log file are dropped by the launcher filter,
  // leaving QRVLauncher.exe.
  publisher_.Answers("/launcher/windows_zelk/2.0.0.9/manifest.json",
                     {{200, R"({"QRVLauncher.exe": {"size": 1, "md5": "a"}, "res/config/conf.json": {"size": 1,
                                "md5": "b"}, "log/launcher.log": {"size": 1, "md5": "c"}})"}});
  dir_.Write("QRVLauncher.exe", "x");
  dir_.Write("res/config/conf.json", "{}");
  // uninst.exe is on disk, but the launcher filter excludes it, so the local manifest must not
  // list it.
  dir_.Write("uninst.exe", "u");
  Result result = QueryLauncher();
  ASSERT_FALSE(result.error) << result.error.Message();
  EXPECT_EQ(result.version, "2.0.0.9");
  EXPECT_EQ(result.remote, (Manifest{{"QRVLauncher.exe", {1, "a"}}}));
  EXPECT_EQ(result.local.count("QRVLauncher.exe"), 1u);
  // Every key of the local manifest passes the launcher filter, whatever else the walk found.
  for (const auto& [key, entry] : result.local) EXPECT_TRUE(app::launcherManifestFilter("./", key)) << key;
  EXPECT_EQ(result.local.count("uninst.exe"), 0u);
  std::string manifestURL = publisher_.Base() + "/launcher/windows_zelk/2.0.0.9/manifest.json";
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "INFO: start query launcher version",
                            "INFO: Request the launcher latest version",
                            "INFO: launcher latest version: 2.0.0.9",
                            "INFO: Downloading " + manifestURL + "...",
                            "INFO: Download: " + manifestURL + ", succeed. save to res/config/manifest.json",
                            "INFO: calc launcher localManifest",
                        }));
  EXPECT_EQ(publisher_.Requests().at(0).target, "//v1/version/query?branch=windows_zelk&product=launcher");
  // The launcher query does not create the game folder, while the game query does.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "qrv"));
}

// Files that the launcher removes itself (res/temp at start, the manifest copy
// after each fetch) would be new at every start: the launcher's remote
// manifest drops them, in either separator. The local walk still lists what
// it finds, and a game key of the same spelling is the game's own file.
TEST_F(VersionQueries, RemoteLauncherEntriesThatTheLauncherRemovesItselfAreDropped) {
  const std::string manifest = R"({"QRVLauncher.exe": {"size": 1, "md5": "a"},
      "res/temp/x": {"size": 1, "md5": "b"}, "res\\temp\\OldLauncher.exe": {"size": 1, "md5": "c"},
      "res/temp/deep/y": {"size": 1, "md5": "d"}, "res/config/manifest.json": {"size": 1, "md5": "e"},
      "res\\config/manifest.json": {"size": 1, "md5": "f"}, "res/config/manifest.json.bak": {"size": 1, "md5": "g"},
      "res/temp": {"size": 1, "md5": "h"}, "res/tempo/x": {"size": 1, "md5": "i"}, "Res/temp/x": {"size": 1, "md5": "j"}})";
  publisher_.Answers("/v1/version/query", {{200, kReply}});
  publisher_.Answers("/launcher/windows_zelk/1.2.3.4/manifest.json", {{200, manifest}});
  // The game base serves the same manifest, which shows that the dropping happens on the launcher
  // side only.
  publisher_.Answers("/qrv/windows_union/1.2.3.4/manifest.json", {{200, manifest}});
  dir_.Write("QRVLauncher.exe", "x");
  dir_.Write("res/temp/OldLauncher.exe", "old");

  Result launcher = QueryLauncher();
  ASSERT_FALSE(launcher.error) << launcher.error.Message();
  // Only near misses are kept: the .bak suffix, res/temp with nothing after it, res/tempo, and Res
  // with a capital letter, because the match is exact and case-sensitive.
  EXPECT_EQ(launcher.remote, (Manifest{{"QRVLauncher.exe", {1, "a"}},
                                       {"res/config/manifest.json.bak", {1, "g"}},
                                       {"res/temp", {1, "h"}},
                                       {"res/tempo/x", {1, "i"}},
                                       {"Res/temp/x", {1, "j"}}}));
  EXPECT_EQ(launcher.local.count("res/temp/OldLauncher.exe"), 1u);

  Result game = QueryGame();
  ASSERT_FALSE(game.error) << game.error.Message();
  // On the game side all ten entries remain.
  EXPECT_EQ(game.remote.size(), 10u);
}

// The reply decides alone: the status code is never looked at.
TEST_F(VersionQueries, VersionReplies) {
  // Accepted replies fill missing numbers with zero and match names without regard to case.
  // Rejected ones include non-JSON, an empty body, a nonzero code, numbers that are not 64-bit
  // integers, data that is not an object, a member of the wrong kind, a second value, and a NUL
  // after the value.
  struct Case {
    int status;
    std::string body;
    std::string version;  // empty: the query fails
  } cases[] = {
      {200, kReply, "1.2.3.4"},
      {404, kReply, "1.2.3.4"},
      {500, kReply, "1.2.3.4"},
      {200, "{}", "0.0.0.0"},
      {200, R"({"code":0})", "0.0.0.0"},
      {200, "null", "0.0.0.0"},
      {200, " \n{\"code\":0,\"data\":null} \t", "0.0.0.0"},
      {200, R"({"CODE":0,"Data":{"MAJOR":7,"Minor":8}})", "7.8.0.0"},
      {200, R"({"code":0,"data":{"major":-1,"minor":0,"micro":0,"hotfix":0}})", "-1.0.0.0"},
      {200, R"({"code":0,"data":{"major":9223372036854775807,"hotfix":-9223372036854775808}})",
       "9223372036854775807.0.0.-9223372036854775808"},
      {200, R"({"code":0,"unknown":[1,{"x":null}],"msg":"hi","data":{"os":"windows","extra":true}})", "0.0.0.0"},
      {200, "<html><body>502 Bad Gateway</body></html>", ""},
      {200, "", ""},
      {200, R"({"code":1,"data":{"major":1,"minor":2,"micro":3,"hotfix":4}})", ""},
      {200, R"({"code":"0"})", ""},
      {200, R"({"code":0,"data":{"major":"1"}})", ""},
      {200, R"({"code":0,"data":{"major":1.0}})", ""},
      {200, R"({"code":0,"data":{"major":1e3}})", ""},
      {200, R"({"code":0,"data":{"major":9223372036854775808}})", ""},
      {200, R"({"code":0,"data":{"major":-9223372036854775809}})", ""},
      {200, R"({"code":0,"data":{"major":1e400}})", ""},
      {200, R"({"code":0,"data":[1,2,3,4]})", ""},
      {200, R"({"code":0,"data":{"product":5}})", ""},
      {200, R"({"code":0} {"code":1})", ""},
      {200, std::string("{\"code\":0}\0", 11), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Clearing the page lets Tips() and Events() see only this case; the log is not cleared, hence
    // the count of lines taken next.
    page_.Clear();
    std::size_t linesBefore = Messages().size();
    publisher_.Answers("/v1/version/query", {{c.status, c.body}});
    Result result = QueryGame();
    std::vector<std::string> lines = MessagesSince(linesBefore);
    if (!c.version.empty()) {
      ASSERT_FALSE(result.error) << result.error.Message();
      EXPECT_EQ(result.version, c.version);
      EXPECT_EQ(lines.at(2), "INFO: game version info. local: 1.0.0.0, server: " + c.version);
      EXPECT_TRUE(page_.Events().empty());
    } else {
      ExpectFailed(result);
      EXPECT_EQ(result.error.Message(), "query game version failed");
      // A failed reply stops after three lines: the start, the request and the error.
      ASSERT_EQ(lines.size(), 3u);
      // A decode failure logs <nil> for the request error, then the decode message, then the body
      // as sent.
      EXPECT_TRUE(lines[2].starts_with("ERROR: Launcher: query version error: <nil>, unmarshal error: ")) << lines[2];
      EXPECT_TRUE(lines[2].ends_with(", resp: " + c.body)) << lines[2];
      if (c.body.find("\"code\":1") != std::string::npos && c.body.find('}') == c.body.size() - 1) {
        EXPECT_EQ(lines[2], "ERROR: Launcher: query version error: <nil>, unmarshal error: <nil>, resp: " + c.body);
      }
      // Every failed reply raises the network tip once.
      EXPECT_EQ(Tips(), (std::vector{kNetworkTip}));
    }
  }
}

TEST_F(VersionQueries, UnreachableServerLogsBothErrorsAndAnEmptyBody) {
  std::string gone;
  {
    // The server is destroyed at the end of this block, so gone is the base of a server that has
    // already shut down.
    ReportServer server;
    gone = server.Base();
  }
  app::APIServerBaseURL = gone;
  Result result = QueryLauncher();
  ExpectFailed(result);
  EXPECT_EQ(result.error.Message(), "query launcher version failed");
  auto lines = Messages();
  // Three lines: the start, the request, and one error line that carries both the request error
  // and an empty body.
  ASSERT_EQ(lines.size(), 3u);
  std::string start = "ERROR: Launcher: query launcher version error: Get \"" + gone +
                      "/v1/version/query?branch=windows_zelk&product=launcher\": ";
  EXPECT_TRUE(lines[2].starts_with(start)) << lines[2];
  EXPECT_TRUE(lines[2].ends_with(", resp: ")) << lines[2];
  // The line must not claim a clean decode of the empty body.
  EXPECT_EQ(lines[2].find("unmarshal error: <nil>"), std::string::npos) << lines[2];
  EXPECT_EQ(Tips(), (std::vector{kNetworkTip}));
}

TEST_F(VersionQueries, ManifestFetchHasOneRetryOfItsOwn) {
  std::string path = "/qrv/windows_union/1.2.3.4/manifest.json";
  std::string url = publisher_.Base() + path;
  publisher_.Answers("/v1/version/query", {{200, kReply}});

  // First round: one 500, then success. The single retry recovers, only one download-manifest
  // error is logged and no tip appears.
  publisher_.Answers(path, {{500, "oops"}, {200, "{}"}});
  Result result = QueryGame();
  ASSERT_FALSE(result.error) << result.error.Message();
  auto lines = Messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "ERROR: Launcher: download manifest error: server returned 500 "
                       "Internal Server Error"),
            1);
  EXPECT_TRUE(page_.Events().empty());

  // A leftover copy on disk shows whether failed downloads overwrite it.
  dir_.Write("res/config/manifest.json", "left over");
  std::size_t before = Messages().size();
  // Second round: 500, then 404. The retry fails too, the query reports the second error, and the
  // third answer is never requested.
  publisher_.Answers(path, {{500, "oops"}, {404, "gone"}, {200, "{}"}});
  result = QueryGame();
  ExpectFailed(result);
  EXPECT_EQ(result.error.Message(), "server returned 404 Not Found");
  lines = MessagesSince(before);
  // The two failures are logged differently: the first as a manifest error before the retry, the
  // last with the local target path.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "INFO: start query game version",
                       "INFO: Request the game latest version",
                       "INFO: game version info. local: 1.0.0.0, server: 1.2.3.4",
                       "INFO: Downloading " + url + "...",
                       "ERROR: Download: " + url + " , error: server returned 500 Internal Server Error",
                       "ERROR: Launcher: download manifest error: server returned 500 Internal Server Error",
                       "INFO: Downloading " + url + "...",
                       "ERROR: Download: " + url + " , error: server returned 404 Not Found",
                       "ERROR: Launcher: download : ./res/config/manifest.json. error: server returned 404 Not Found",
                   }));
  EXPECT_EQ(Tips(), (std::vector{kNetworkTip}));
  EXPECT_EQ(dir_.Read("res/config/manifest.json"), "left over");
}

// A manifest that does not decode fails the query and stays for a look; one
// with a key leading out of its folder is rejected whole. Nothing outside
// the installation is touched.
TEST_F(VersionQueries, BadManifestsFailAndStay) {
  publisher_.Answers("/v1/version/query", {{200, kReply}});
  std::string entry = R"({"size": 1, "md5": ")" + kMd5 + R"("})";
  // Each body either fails to decode (not JSON, empty, an array, a NUL inside a key or after the
  // value) or has a key that climbs out with .., starts at a root or backslash, or carries a drive
  // letter.
  const std::string manifests[] = {
      "<html>not json</html>",
      "",
      "[]",
      std::string("{\"a\0b\": ", 8) + entry + "}",
      std::string("{\"ok\": ") + entry + std::string("}\0", 2),
      R"({"../escape.txt": )" + entry + "}",
      R"({"WindowsNoEditor/../../escape.txt": )" + entry + "}",
      R"({"/etc/escape.txt": )" + entry + "}",
      R"({"\\escape.txt": )" + entry + "}",
      R"({"C:/escape.txt": )" + entry + "}",
      R"({"c:escape.txt": )" + entry + "}",
  };
  for (const std::string& manifest : manifests) {
    SCOPED_TRACE(manifest);
    page_.Clear();
    std::size_t before = Messages().size();
    publisher_.Answers("/qrv/windows_union/1.2.3.4/manifest.json", {{200, manifest}});
    Result result = QueryGame();
    ExpectFailed(result);
    std::vector<std::string> lines = MessagesSince(before);
    // Six lines: the start, the request, the version, downloading, downloaded, then the read
    // error.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines.back(), "ERROR: Launcher: read download manifest.json error: " + result.error.Message());
    EXPECT_EQ(Tips(), (std::vector{kNetworkTip}));
    EXPECT_EQ(dir_.Read("res/config/manifest.json"), manifest);
  }
  // The parent of the installation folder is where ../escape.txt would land.
  EXPECT_FALSE(std::filesystem::exists(dir_.Path().parent_path() / "escape.txt"));
}

TEST_F(VersionQueries, EmptyOrNullManifestIsAnEmptyRemoteManifest) {
  publisher_.Answers("/v1/version/query", {{200, kReply}});
  // An empty object and a JSON null, with or without surrounding white space, all give an empty
  // manifest, and the copy is removed as after any good read.
  for (const char* manifest : {"{}", "null", " null\n"}) {
    publisher_.Answers("/qrv/windows_union/1.2.3.4/manifest.json", {{200, manifest}});
    Result result = QueryGame();
    ASSERT_FALSE(result.error) << manifest << ": " << result.error.Message();
    EXPECT_TRUE(result.remote.empty());
    EXPECT_FALSE(std::filesystem::exists(dir_ / "res/config/manifest.json"));
  }
}

TEST_F(VersionQueries, GameFolderMadeOneLevelAndALocalManifestThatCannotBeBuiltFails) {
  publisher_.Answers("/v1/version/query", {{200, kReply}});
  Result result = QueryGame();
  ASSERT_FALSE(result.error) << result.error.Message();
  struct stat status {};
  ASSERT_EQ(::stat((dir_ / "qrv").c_str(), &status), 0);
  // The only way to read the umask is to set it, so it is set to 0 and restored at once; the new
  // folder must have 0777 minus that mask.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(status.st_mode & 0777, 0777 & ~mask);
  // qrv has just been created and is empty, so the local manifest is empty.
  EXPECT_TRUE(result.local.empty());

  // A file in the game folder's way; a launcher folder that is gone.
  std::filesystem::remove(dir_ / "qrv");
  // A plain file named qrv makes building the game's local manifest fail.
  dir_.Write("qrv", "not a folder");
  struct Case {
    std::string name;
    std::function<Result()> query;
    std::string error;
    std::string line;  // the ERROR line, up to the error
    std::pair<std::string, std::string> tip;
  } cases[] = {
      {"game", [&] { return QueryGame(); }, "GenerateManifest fail, dir(./qrv) is not dir",
       "ERROR: calc game localManifest error: ", {"未知错误", "计算game本地Manifest失败。"}},
      {"launcher",
       [&] {
         // Points launcherFolder at a missing directory for this one query and then restores ./,
         // so later cases and tests see the default.
         app::launcherFolder = (dir_ / "gone/").string();
         Result failed = QueryLauncher();
         app::launcherFolder = "./";
         return failed;
       },
       "GenerateManifest fail, dir(" + (dir_ / "gone/").string() + ") not found",
       "ERROR: calc launcher localManifest error: ", {"未知错误", "计算launcher本地Manifest失败。"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    page_.Clear();
    std::size_t before = Messages().size();
    result = c.query();
    ExpectFailed(result);
    EXPECT_EQ(result.error.Message(), c.error);
    EXPECT_EQ(Messages().back(), c.line + c.error);
    // Seven new lines: the six up to and including the calc step, then the ERROR line.
    EXPECT_EQ(Messages().size() - before, 7u);
    // Each side raises its own single tip instead of the network tip.
    EXPECT_EQ(Tips(), (std::vector<std::pair<std::string, std::string>>{c.tip}));
  }
  // The file that stands in the game folder's way is left as it was.
  EXPECT_EQ(dir_.Read("qrv"), "not a folder");
}

TEST(ManifestFilters, ExcludedPrefixesFromTheStartCaseSensitive) {
  // A prefix only counts at the start of a path, so sub/uninst.exe is kept while uninst.exe.old is
  // dropped. A folder name without a separator after it, as in qrv or WindowsNoEditor/qrv/Saved,
  // is kept, and case must match exactly.
  struct Case {
    const char* path;
    bool launcher;  // kept by launcherManifestFilter
    bool game;      // kept by gameManifestFilter
  } cases[] = {
      {"log/launcher.log", false, true},
      {"log\\launcher.log", false, true},
      {"qrv/WindowsNoEditor/qrv.exe", false, true},
      {"res/config/conf.json", false, true},
      {"res/config/version", false, true},
      {"res/config/version.bak", false, true},
      {"res\\config\\version", false, true},
      {"QRVLauncher.exe.temp", false, true},
      {"uninst.exe", false, true},
      {"uninst.exe.old", false, true},
      {"QRVLauncher.exe", true, true},
      {"res/view/index.htm", true, true},
      {"res/temp/OldLauncher.exe", true, true},
      {"res/config/manifest.json", true, true},
      {"Log/launcher.log", true, true},
      {"sub/uninst.exe", true, true},
      {"qrv", true, true},
      {"logs.txt", true, true},
      {"WindowsNoEditor/qrv/Saved/Config/Game.ini", true, false},
      {"WindowsNoEditor\\qrv\\Saved\\Config\\Game.ini", true, false},
      {"WindowsNoEditor/Engine/Saved/Logs/x.log", true, false},
      {"WindowsNoEditor/qrv/Saved", true, true},
      {"windowsnoeditor/qrv/saved/x", true, true},
      {"WindowsNoEditor/qrv.exe", true, true},
      {"", true, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(app::launcherManifestFilter("./", c.path), c.launcher) << c.path;
    // The launcher filter gives the same answer whatever folder it is passed.
    EXPECT_EQ(app::launcherManifestFilter("ignored", c.path), c.launcher) << c.path;
    EXPECT_EQ(app::gameManifestFilter("./qrv", c.path), c.game) << c.path;
  }
}

// A manifest body past its bound fails both attempts like a failed write:
// the copy is left empty and the player gets the network tip. One at the
// bound is read as any other.
TEST_F(VersionQueries, ManifestPastItsBoundFailsAndLeavesNoCopy) {
  // Sets the manifest byte bound for this test and restores the defaults when it leaves scope,
  // including after an early ASSERT return.
  struct Bound {
    explicit Bound(std::int64_t bytes) { app::downloadBounds.manifestBytes = bytes; }
    ~Bound() { app::downloadBounds = {}; }
  } bound(4096);
  publisher_.Answers("/v1/version/query", {{200, kReply}});
  std::string entry = R"({"size": 1, "md5": ")" + kMd5 + R"("})";
  std::string manifest = R"({"WindowsNoEditor/a.pak": )" + entry + "}";
  // Padding with spaces makes a still valid manifest of exactly 4096 bytes; one more space goes
  // past the bound.
  std::string atTheBound = manifest + std::string(4096 - manifest.size(), ' ');
  const std::string path = "/qrv/windows_union/1.2.3.4/manifest.json";

  publisher_.Answers(path, {{200, atTheBound}});
  Result result = QueryGame();
  ASSERT_FALSE(result.error) << result.error.Message();
  EXPECT_EQ(result.remote.size(), 1u);

  dir_.Write("res/config/manifest.json", "left over");
  publisher_.Answers(path, {{200, atTheBound + " "}});
  result = QueryGame();
  ExpectFailed(result);
  EXPECT_EQ(result.error.Message(), "write res/config/manifest.json: body exceeds 4096 bytes");
  EXPECT_EQ(Messages().back(),
            "ERROR: Launcher: download : ./res/config/manifest.json. error: " + result.error.Message());
  EXPECT_EQ(Tips(), (std::vector{kNetworkTip}));
  // The leftover copy ends up empty, while a failed HTTP status leaves it untouched.
  EXPECT_EQ(dir_.Read("res/config/manifest.json"), "");
}

}  // namespace
