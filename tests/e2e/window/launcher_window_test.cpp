// The built launcher with its real window on an X display, in temporary
// installations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <thread>

// Before the X headers, whose macros clash with the HTTP library.
// clang-format off
#include "support/publisher_server.h"
#include "support/report_server.h"
// clang-format on

#include "app/app/build_config.h"
#include "app/app/version_query.h"
#include "app/file_utils/manifest.h"
#include "app/game/stand_in.h"
#include "e2e/window/on_display.h"
#include "e2e/window/x_windows.h"
#include "platform/base/format.h"
#include "support/alone.h"
#include "support/log_lines.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// A launcher installation: the launcher runs from the build, with this
// folder as its working directory.
class LauncherWindow : public testing::Test {
 protected:
  // The launcher ends itself when it sees another one in the process list.
  void SetUp() override { SKIP_UNLESS_ALONE(); }

  // The build's report server, which records the reports of the launcher.
  // The build's API and download server share its port: as those it finds
  // the installation's game and launcher current, so the update run ends
  // with "play" and changes nothing.
  void StartReportServer() {
    int port = report_testing::CompiledInReportPort();
    if (port == 0) GTEST_SKIP() << "the build's report server is not on this machine";
    reports_.emplace(port, [this](const httplib::Request& request, httplib::Response& response) {
      AnswerAsPublisher(request, response);
    });
  }

  void AnswerAsPublisher(const httplib::Request& request, httplib::Response& response) {
    if (request.method == "POST") return report_testing::ReportServer::ReplyCodeZero(request, response);
    if (request.path == "/v1/version/query") {
      // The installed version, when it is one that a reply can give.
      std::string version = fs::exists(dir_ / "res/config/version") ? dir_.Read("res/config/version") : "";
      int numbers[4] = {};
      std::string again;
      if (std::sscanf(version.c_str(), "%d.%d.%d.%d", &numbers[0], &numbers[1], &numbers[2], &numbers[3]) == 4) {
        again = base::Format("%d.%d.%d.%d", numbers[0], numbers[1], numbers[2], numbers[3]);
      }
      if (again != version) numbers[0] = numbers[1] = numbers[2] = numbers[3] = 0;
      response.set_content(base::Format(R"({"code":0,"data":{"major":%d,"minor":%d,"micro":%d,"hotfix":%d}})",
                                        numbers[0], numbers[1], numbers[2], numbers[3]),
                           "application/json");
      return;
    }
    if (request.path.ends_with("/manifest.json")) {
      file_utils::Manifest manifest;
      if (request.path.starts_with("/qrv/")) {
        file_utils::GenerateManifest((dir_ / "qrv").string(), app::gameManifestFilter, manifest);
      } else {
        file_utils::GenerateManifest(dir_.Path().string(), app::launcherManifestFilter, manifest);
      }
      response.set_content(testing_support::ManifestJson(manifest), "application/json");
      return;
    }
    response.status = 404;
  }

  // Starts the launcher on another thread; Finish waits for its end.
  void Start() {
    runner_ = std::thread([this] {
      testing_support::ProcessOptions options;
      options.workingDirectory = dir_.Path();
      result_ = testing_support::RunProcess({LAUNCHER_EXE}, options);
    });
  }

  // Waits for the launcher's end, which must be exit code 0 with `lastLine`
  // last in its log; gives the log.
  std::vector<std::string> FinishWith(const std::string& lastLine) {
    runner_.join();
    EXPECT_EQ(result_.exitCode, 0) << result_.output << result_.errorOutput;
    auto log = testing_support::LogFileMessages(dir_ / "log/launcher.log");
    std::string all;
    for (const auto& line : log) all += line + "\n";
    // The process ends under the update run, whose lines may come after.
    auto last = std::find_if(log.rbegin(), log.rend(), [](const std::string& line) { return !FromTheUpdateRun(line); });
    EXPECT_EQ(last == log.rend() ? "" : *last, lastLine) << all;
    return log;
  }

  // Whether a log line is one that the update run writes in these
  // installations, where it finds everything current.
  static bool FromTheUpdateRun(const std::string& line) {
    static const std::regex run(
        "INFO: (check if qrv.exe has been launched|cmd combinedOutput error: exit status 1\\. stderr: |start query (game|launcher) version|"
        "Request the (game|launcher) latest version|game version info\\. .*|launcher latest version: .*|"
        "Downloading .*|Download: .*, succeed\\. save to .*|calc (game|launcher) localManifest|"
        "start update game\\.\\.\\.|Start download files in manifest, need to download files count:0|"
        "Download completed|Ready to play)");
    return std::regex_match(line, run);
  }

  // The one launcher window, closed as the player closes it, `after` its
  // appearance.
  void CloseTheWindow(std::chrono::milliseconds after = {}) {
    auto windows = x_windows::WaitForTitle("Morvenhold");
    ASSERT_EQ(windows.size(), 1u);
    std::this_thread::sleep_for(after);
    x_windows::CloseAsThePlayer(windows[0].id);
  }

  // The launcher that this test started (a descendant of this process), 0
  // while there is none.
  static pid_t OwnLauncher() {
    auto parentOf = [](pid_t pid, std::string* name) -> pid_t {
      std::string text = testing_support::ReadFile("/proc/" + std::to_string(pid) + "/stat");
      auto open = text.find('('), close = text.rfind(')');
      if (open == std::string::npos || close == std::string::npos) return 0;
      if (name) *name = text.substr(open + 1, close - open - 1);
      int parent = 0;
      std::sscanf(text.c_str() + close + 1, " %*c %d", &parent);
      return parent;
    };
    for (const auto& entry : fs::directory_iterator("/proc")) {
      pid_t pid = std::atoi(entry.path().filename().c_str());
      std::string name;
      if (pid <= 0 || parentOf(pid, &name) == 0 || name != "QRVLauncher.exe") continue;
      for (pid_t up = pid; up > 1; up = parentOf(up, nullptr)) {
        if (up == ::getpid()) return pid;
      }
    }
    return 0;
  }

  // Waits until the launcher's log holds `line`; false after a while without it.
  bool WaitForLogLine(const std::string& line) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      auto log = testing_support::LogFileMessages(dir_ / "log/launcher.log");
      if (std::find(log.begin(), log.end(), line) != log.end()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  void InstallDemoPages() {
    fs::path built = fs::path(LAUNCHER_EXE).parent_path() / "res/view";
    fs::create_directories(dir_ / "res");
    fs::copy(built, dir_ / "res/view", fs::copy_options::recursive);
  }

  testing_support::TempDir dir_;
  std::optional<report_testing::ReportServer> reports_;
  std::thread runner_;
  testing_support::ProcessResult result_;
};

TEST_F(LauncherWindow, ShowsTheDemoPageTitledMorvenholdAndClosesInOrder) {
  RUN_ON_DISPLAY();
  StartReportServer();
  InstallDemoPages();
  dir_.Write("res/config/version", "1.0.12.3");
  Start();
  CloseTheWindow();
  auto log = FinishWith("INFO: Close launcher");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "INFO: Start launcher");
  for (const auto& line : log) EXPECT_EQ(line.rfind("ERROR", 0), std::string::npos) << line;
  // The open report went out while the window showed; the close report was
  // waited for before the end.
  EXPECT_THAT(report_testing::Events(*reports_), ElementsAre("launcher_open", "launcher_close"));
  auto requests = reports_->Requests();
  auto close = std::find_if(requests.rbegin(), requests.rend(), [](auto& r) { return r.method == "POST"; });
  ASSERT_NE(close, requests.rend());
  EXPECT_THAT(close->Field("detail"), HasSubstr(R"("appVersion":"1.0.12.3")"));
}

TEST_F(LauncherWindow, AnUndecodableConfigurationFilesNoOpenReport) {
  RUN_ON_DISPLAY();
  StartReportServer();
  dir_.Write("res/config/conf.json", "\xEF\xBB\xBF{}");
  dir_.Write("res/view/index_zelk.htm", "<!doctype html><body><script>window.close();</script></body>");
  Start();
  auto log = FinishWith("INFO: Close launcher");
  EXPECT_THAT(report_testing::Events(*reports_), ElementsAre("launcher_close"));
}

TEST_F(LauncherWindow, APageCallingLaunchStartsTheGameWithTheBranchArguments) {
  RUN_ON_DISPLAY();
  StartReportServer();
  // The build's API server: the update run beside the page finds everything current.
  dir_.Write("res/config/conf.json",
             std::string(R"({"branch": "windows_dev", "apiserver": "http://)") + app::build::kAPIHost + "\"}");
  stand_in::Write(dir_ / "qrv/WindowsNoEditor/qrv.exe", dir_ / "games.txt");
  // The launcher reads no arguments: whatever the page passes, the call arrives.
  const char* calls[] = {"launch()", "launch(function () {}, document.body, Symbol('s'))"};
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE(calls[i]);
    // The page closes its window itself once the game has been started.
    dir_.Write("res/view/index.htm", std::string("<!doctype html><body><script>") + calls[i] +
                                         ".then(() => window.close());</script></body>");
    fs::remove(dir_ / "log/launcher.log");
    Start();
    auto log = FinishWith("INFO: Close launcher");
    EXPECT_THAT(log, Contains("INFO: start the game"));
    auto games = stand_in::WaitFor(dir_ / "games.txt", i + 1);
    ASSERT_EQ(games.size(), i + 1);
    EXPECT_EQ(games[i].workingDirectory, fs::canonical(dir_ / "qrv/WindowsNoEditor").string());
    EXPECT_THAT(games[i].args, ElementsAre("-ServerName=Develop", "-LoginChannel=WexaUdb", "-noSteam",
                                           std::string("-LMN=") + app::build::kLMNToken));
    EXPECT_EQ(games[i].streams, "/dev/null /dev/null /dev/null");
    auto events = report_testing::Events(*reports_);
    EXPECT_EQ(std::count(events.begin(), events.end(), "launcher_launch"), static_cast<long>(i + 1));
    EXPECT_EQ(events.back(), "launcher_close");
  }
}

TEST_F(LauncherWindow, APageCallingRestartStartsANewLauncherAndEndsWithZero) {
  RUN_ON_DISPLAY();
  StartReportServer();
  dir_.Write("res/view/index_zelk.htm", "<!doctype html><body><script>restart();</script></body>");
  stand_in::Write(dir_ / "QRVLauncher.exe", dir_ / "launchers.txt");
  Start();
  FinishWith("INFO: restart the launcher");
  auto launchers = stand_in::WaitFor(dir_ / "launchers.txt", 1);
  ASSERT_EQ(launchers.size(), 1u);
  EXPECT_THAT(launchers[0].args, ElementsAre(""));
  EXPECT_THAT(report_testing::Events(*reports_), ElementsAre("launcher_open", "launcher_close"));
}

TEST_F(LauncherWindow, AMissingPageIsLoggedAndTheWindowStillShows) {
  RUN_ON_DISPLAY();
  StartReportServer();
  Start();
  CloseTheWindow();
  auto log = FinishWith("INFO: Close launcher");
  EXPECT_THAT(log, Contains("ERROR: Can not load file, error: LoadFile with: file:./res/view/index_zelk.htm failed"));
}

// Whenever the player closes the window without a page, while the engine
// still starts its helpers or after, the one close ends the launcher.
TEST_F(LauncherWindow, WithoutAPageOneCloseEndsTheLauncherAtAnyTime) {
  RUN_ON_DISPLAY();
  StartReportServer();
  for (int after : {0, 150, 350, 400, 450, 500, 1000}) {
    SCOPED_TRACE(after);
    fs::remove(dir_ / "log/launcher.log");
    Start();
    CloseTheWindow(std::chrono::milliseconds(after));
    FinishWith("INFO: Close launcher");
    EXPECT_FALSE(result_.timedOut);
  }
}

// A close that reaches the display while another client holds it (the
// engine's helper process does so for a moment as it starts, about when the
// first page events go out) ends the launcher once the display is free.
TEST_F(LauncherWindow, ACloseSentWhileTheDisplayIsHeldEndsTheLauncher) {
  RUN_ON_DISPLAY();
  StartReportServer();
  InstallDemoPages();
  Start();
  auto windows = x_windows::WaitForTitle("Morvenhold");
  ASSERT_EQ(windows.size(), 1u);
  // Connected before the hold: a new connection would wait for its end.
  x_windows::Player player;
  std::thread closing;
  {
    x_windows::HeldDisplay held;
    closing = std::thread([&] {
      player.Close(windows[0].id);
      player.HangUp();
    });
    // Long enough for the close and the hang-up to reach the held display.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  closing.join();
  FinishWith("INFO: Close launcher");
  EXPECT_FALSE(result_.timedOut);
  EXPECT_THAT(report_testing::Events(*reports_), Contains("launcher_close"));
}

// The system's requests to end a program (kill, Ctrl-C, a closed terminal)
// end the launcher as the player's close does, also while it still starts.
TEST_F(LauncherWindow, AnEndSignalEndsTheLauncherAsAClose) {
  RUN_ON_DISPLAY();
  StartReportServer();
  InstallDemoPages();
  struct Case {
    int signal;
    bool duringStartUp;
  };
  for (auto [signal, duringStartUp] : {Case{SIGTERM, false}, Case{SIGINT, false}, Case{SIGHUP, false},
                                       Case{SIGTERM, true}, Case{SIGINT, true}, Case{SIGHUP, true}}) {
    SCOPED_TRACE(std::string(strsignal(signal)) + (duringStartUp ? " during start-up" : " while the window shows"));
    fs::remove(dir_ / "log/launcher.log");
    auto before = report_testing::Events(*reports_);
    auto closesBefore = std::count(before.begin(), before.end(), "launcher_close");
    Start();
    if (duringStartUp) {
      ASSERT_TRUE(WaitForLogLine("INFO: Start launcher"));
    } else {
      ASSERT_EQ(x_windows::WaitForTitle("Morvenhold").size(), 1u);
    }
    pid_t launcher = OwnLauncher();
    ASSERT_NE(launcher, 0);
    ::kill(launcher, signal);
    FinishWith("INFO: Close launcher");
    EXPECT_FALSE(result_.timedOut);
    auto events = report_testing::Events(*reports_);
    EXPECT_EQ(std::count(events.begin(), events.end(), "launcher_close"), closesBefore + 1);
  }
}

TEST_F(LauncherWindow, WithoutADisplayTheEngineMessageEndsTheLauncherWithMinusOne) {
  StartReportServer();
  testing_support::ProcessOptions options;
  options.workingDirectory = dir_.Path();
  options.removeEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
  auto result = testing_support::RunProcess({LAUNCHER_EXE}, options);
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_EQ(result.errorOutput, "Sciter engine not found, quiting\n");
  auto log = testing_support::LogFileMessages(dir_ / "log/launcher.log");
  EXPECT_THAT(log, Not(Contains("INFO: Close launcher")));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "INFO: check if QRVLauncher.exe has been launched");
}

}  // namespace
