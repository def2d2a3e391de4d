/*
 * Tests the launcher's window start-up (initUI and ExecLauncher) against a headless engine that
 * records each engine call as a string, so most checks compare that record with an expected call
 * sequence. The fixture swaps app::updateRun for HeldRun::Run, which notes its start and then
 * blocks on a condition variable. TearDown counts the windows that registered their script
 * functions, waits for that many runs to start, releases them, waits for them to end, and then
 * restores the branch, working directory, updateRun and mainUI. Page actions are played through
 * PlayOnPage callbacks that call CallNative. Restart ends its process, so those tests run inside
 * EXPECT_EXIT or in a child run of the same test.
 */
#include "app/app/window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/action_log/action_log.h"
#include "app/app/settings.h"
#include "app/app/update.h"
#include "app/game/stand_in.h"
#include "app/logger/logger.h"
#include "platform/engine_headless.h"
#include "support/report_server.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using platform::HeadlessEngine;
using platform::Value;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// The engine calls of initUI up to the message loop, for the page `url`.
std::vector<std::string> CallsUpToTheLoop(const std::string& url) {
  // One test indexes this list by position: entry 8 is "SetTitle(Morvenhold)", and the update
  // run's start is inserted just before it, so adding or moving entries ahead of it shifts that
  // check.
  return {"Load",
          "SetOption(null, 8, 15)",
          "CreateWindow(662, 0 0 300 400)",
          "SetOption(window, 10, 0)",
          "LoadFile(" + url + ")",
          "AttachEventHandler",
          "DefineFunction(launch)",
          "DefineFunction(restart)",
          "SetTitle(Morvenhold)",
          "Show",
          "RunMessageLoop"};
}

// The update run's stand-in: it notes where it started and then holds its
// thread until the test lets it end (or a generous bound has passed).
struct HeldRun {
  // Every field is read and written only under this mutex, and `changed` is notified after each
  // change so that WaitUntil predicates are checked again.
  std::mutex mutex;
  std::condition_variable changed;
  // started and ended count calls to Run since the last reset in TearDown; once released is true,
  // every held run may finish.
  int started = 0;
  bool released = false;
  int ended = 0;
  // The id of the latest run's thread, compared with the test thread to show that the run has a
  // thread of its own.
  std::thread::id thread;
  // engine->Calls() as it stood when the run started, used to place the run's start among the
  // engine calls.
  std::vector<std::string> callsAtStart;
  // Set by the fixture's Use to the engine most recently put in use; while it is empty, Run takes
  // no snapshot.
  std::shared_ptr<HeadlessEngine> engine;

  static void Run();
  bool WaitUntil(const std::function<bool()>& condition) {
    std::unique_lock lock(mutex);
    // Returns the predicate's last value, so false means 20 seconds passed without the condition
    // holding; callers that ignore the result carry on instead of hanging.
    return changed.wait_for(lock, std::chrono::seconds(20), condition);
  }
};
// Never destroyed: a run may still be leaving when the program ends.
HeldRun& heldRun = *new HeldRun();

// A static function with no arguments, so it can be stored in app::updateRun; it reaches its state
// only through the global heldRun.
void HeldRun::Run() {
  HeldRun& run = heldRun;
  {
    std::lock_guard lock(run.mutex);
    run.started += 1;
    run.thread = std::this_thread::get_id();
    // The snapshot is taken under the same lock as the increment, so a waiter that sees started >
    // 0 also sees the matching calls.
    if (run.engine) run.callsAtStart = run.engine->Calls();
    run.changed.notify_all();
  }
  // After the 20-second bound the run ends even if it was never released, so a test that fails
  // early cannot keep the thread forever.
  run.WaitUntil([&] { return run.released; });
  std::lock_guard lock(run.mutex);
  // ended is counted only after the wait, so TearDown's ended == started means every run is past
  // its wait.
  run.ended += 1;
  run.changed.notify_all();
}

// A launcher folder as the working directory and a headless engine; the
// update run is a stand-in that holds its thread for the whole test.
class Window : public testing::Test {
 protected:
  void SetUp() override {
    savedDirectory_ = fs::current_path();
    savedBranch_ = app::AppBranch;
    // With the temporary folder as the working directory, relative paths such as res/view and
    // log/launcher.log resolve inside it.
    fs::current_path(dir_.Path());
    app::updateRun = HeldRun::Run;
  }

  void TearDown() override {
    // Every run started here ends before the next test: one for each window
    // whose script functions were registered.
    int launched = 0;
    // Example: two windows that both registered their functions give launched == 2; a window whose
    // creation threw registered none and adds 0.
    for (const auto& engine : engines_) {
      for (const std::string& call : engine->Calls()) launched += call == "DefineFunction(restart)";
    }
    // Waiting for every expected start before releasing means no run can begin after the reset
    // below and stay held into the next test.
    heldRun.WaitUntil([&] { return heldRun.started == launched; });
    {
      std::lock_guard lock(heldRun.mutex);
      heldRun.released = true;
    }
    heldRun.changed.notify_all();
    heldRun.WaitUntil([] { return heldRun.ended == heldRun.started; });
    {
      std::lock_guard lock(heldRun.mutex);
      // Reset for the next test; dropping the engine means no later run snapshots this test's
      // engine.
      heldRun.started = heldRun.ended = 0;
      heldRun.released = false;
      heldRun.engine.reset();
      heldRun.callsAtStart.clear();
    }
    // Puts back the real update so tests that follow do not inherit the held run.
    app::updateRun = app::update;
    fs::current_path(savedDirectory_);
    app::AppBranch = savedBranch_;
    // A fresh MainWindow, so this test's window pointer and function map do not carry over.
    app::mainUI = app::MainWindow{};
  }

  std::shared_ptr<HeadlessEngine> UseHeadless(HeadlessEngine::Settings settings = {}) {
    return Use(std::make_shared<HeadlessEngine>(settings));
  }

  // A template so a subclass such as TitleAfterTheRun comes back with its own type; it must
  // convert to HeadlessEngine to be kept in engines_.
  template <typename Engine>
  std::shared_ptr<Engine> Use(std::shared_ptr<Engine> engine) {
    platform::UseEngine(engine);
    // Kept so that TearDown can count this engine's DefineFunction(restart) calls.
    engines_.push_back(engine);
    // Locked because a run from an earlier window of the same test may be reading engine at this
    // moment.
    std::lock_guard lock(heldRun.mutex);
    heldRun.engine = engine;
    return engine;
  }

  // The page calls restart while the update run holds its thread: the
  // window's process must end with 0 (checked in a child process). Returns
  // the child's log.
  std::string RestartFromThePage() {
    auto engine = UseHeadless();
    engine->PlayOnPage([engine] {
      // restart is called only once a run holds its thread; if 20 seconds pass first, the page
      // does nothing.
      if (!heldRun.WaitUntil([] { return heldRun.started > 0; })) return;
      Value result;
      engine->CallNative("restart", {}, result);
    });
    // The block runs in a child process, so the exit caused by restart ends only the child; "Close
    // launcher" must never reach the log, which callers check.
    EXPECT_EXIT(
        {
          logger::InitLogger("log/launcher.log");
          app::initUI();
          logger::Log.Info("Close launcher");  // not reached
        },
        testing::ExitedWithCode(0), "");
    // The child wrote the log relative to its working directory, which is dir_.
    return testing_support::ReadFile(dir_ / "log/launcher.log");
  }

  testing_support::TempDir dir_;
  std::vector<std::shared_ptr<HeadlessEngine>> engines_;
  fs::path savedDirectory_;
  std::string savedBranch_;
};

TEST_F(Window, InitUIShowsThePageOfTheBranchAndReturnsWhenTheWindowIsDestroyed) {
  // Only "windows_zelk" gets the zelk page; "Windows_Zelk" gets index.htm, so the branch match is
  // case-sensitive.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"windows_zelk", "file:./res/view/index_zelk.htm"}, {"windows_base", "file:./res/view/index.htm"},
      {"windows_dev", "file:./res/view/index.htm"},       {"windows_prod", "file:./res/view/index.htm"},
      {"windows_ostrel", "file:./res/view/index.htm"},    {"Windows_Zelk", "file:./res/view/index.htm"},
  };
  for (const auto& [branch, url] : cases) {
    SCOPED_TRACE(branch);
    app::AppBranch = branch;
    auto engine = UseHeadless();
    // Closing is requested before the loop runs, so RunMessageLoop returns at once and the calls
    // end with Destroy and PostQuitMessage(0).
    engine->CloseWindow();  // as soon as the loop runs
    testing::internal::CaptureStdout();
    app::ExecLauncher();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    auto expected = CallsUpToTheLoop(url);
    expected.insert(expected.end(), {"Destroy", "PostQuitMessage(0)"});
    EXPECT_EQ(engine->Calls(), expected);
    // The window pointer stays in mainUI after ExecLauncher returns.
    EXPECT_EQ(app::mainUI.window != nullptr, true);
    std::vector<std::string> names;
    for (const auto& [name, function] : app::mainUI.functions) names.push_back(name);
    EXPECT_THAT(names, ElementsAre("launch", "restart"));
  }
}

// An engine whose title waits until the update run has started (for a
// generous bound): a run started before the title then shows as started
// before it, however the threads happen to be scheduled.
class TitleAfterTheRun : public HeadlessEngine {
 public:
  void SetTitle(platform::Window* window, const std::string& title) override {
    // The bound's result is ignored: after 20 seconds the title goes on, and the order check then
    // fails rather than hanging.
    heldRun.WaitUntil([] { return heldRun.started > 0; });
    HeadlessEngine::SetTitle(window, title);
  }
};

TEST_F(Window, InitUIStartsTheUpdateRunOnAThreadOfItsOwnAndDoesNotWaitForIt) {
  auto engine = Use(std::make_shared<TitleAfterTheRun>());
  engine->CloseWindow();
  testing::internal::CaptureStdout();
  app::initUI();
  // Standard output is captured only to keep it off the test output; it is discarded.
  testing::internal::GetCapturedStdout();
  // initUI has returned while the run still holds its thread.
  ASSERT_TRUE(heldRun.WaitUntil([] { return heldRun.started > 0; }));
  // Held to the end of the test, so the counts and snapshot read below cannot change meanwhile.
  std::lock_guard lock(heldRun.mutex);
  EXPECT_EQ(heldRun.started, 1);
  EXPECT_EQ(heldRun.ended, 0);
  EXPECT_NE(heldRun.thread, std::this_thread::get_id());
  // One order: the run starts once the page and the script functions are
  // there, and before the title, the show and the loop.
  std::vector<std::string> steps = heldRun.callsAtStart;
  steps.push_back("update run starts");
  std::vector<std::string> calls = engine->Calls();
  // If the snapshot already holds every call, nothing follows the marker.
  if (calls.size() > heldRun.callsAtStart.size()) {
    steps.insert(steps.end(), calls.begin() + static_cast<std::ptrdiff_t>(heldRun.callsAtStart.size()), calls.end());
  }
  // The branch is left as the fixture found it, so the page is the zelk one, as in the other tests
  // here.
  std::vector<std::string> expected = CallsUpToTheLoop("file:./res/view/index_zelk.htm");
  expected.insert(expected.begin() + 8, "update run starts");
  expected.insert(expected.end(), {"Destroy", "PostQuitMessage(0)"});
  EXPECT_EQ(steps, expected);
}

TEST_F(Window, AWindowThatIsNotCreatedStartsNoUpdateRun) {
  UseHeadless({.createWindowFails = true});
  EXPECT_THROW(app::initUI(), std::runtime_error);
  // The pause gives a wrongly started run time to be counted before the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::lock_guard lock(heldRun.mutex);
  EXPECT_EQ(heldRun.started, 0);
}

TEST_F(Window, APageThatDoesNotLoadIsLoggedAndTheWindowStillShows) {
  auto engine = UseHeadless({.loadFails = true});
  engine->CloseWindow();
  testing::internal::CaptureStdout();
  app::initUI();
  std::string out = testing::internal::GetCapturedStdout();
  // A failed LoadFile is only logged; the engine calls below match a successful start.
  EXPECT_THAT(out,
              HasSubstr("ERROR: Can not load file, error: LoadFile with: file:./res/view/index_zelk.htm failed\n"));
  auto expected = CallsUpToTheLoop("file:./res/view/index_zelk.htm");
  expected.insert(expected.end(), {"Destroy", "PostQuitMessage(0)"});
  EXPECT_EQ(engine->Calls(), expected);
}

TEST_F(Window, AWindowThatCannotBeCreatedIsAFatalErrorAndNothingMoreHappens) {
  auto engine = UseHeadless({.createWindowFails = true, .createWindowError = 1400});
  try {
    app::initUI();
    FAIL() << "initUI returned";
  } catch (const std::runtime_error& fault) {
    // The engine's error code appears in brackets in the message.
    EXPECT_STREQ(fault.what(), "Sciter CreateWindow failed [1400]");
  }
  // Nothing after the failed CreateWindow: no page, no functions, no loop.
  EXPECT_THAT(engine->Calls(), ElementsAre("Load", "SetOption(null, 8, 15)", "CreateWindow(662, 0 0 300 400)"));
}

TEST_F(Window, AnEngineThatCannotBeLoadedEndsTheProcessWithMinusOne) {
  UseHeadless({.loadable = false});
  // An exit status of -1 is seen by the parent as 255; the anchors require the message to be all
  // of standard error.
  EXPECT_EXIT(app::initUI(), testing::ExitedWithCode(255), "^Sciter engine not found, quiting\n$");
}

TEST_F(Window, LaunchStartsTheGameEachTimeAndGivesNull) {
  stand_in::Write(dir_ / "qrv/WindowsNoEditor/qrv.exe", dir_ / "games.txt");
  auto engine = UseHeadless();
  std::vector<std::pair<bool, Value>> answers;
  engine->PlayOnPage([&] {
    // Two calls with different arguments must both be handled, give null and start the game with
    // the same arguments.
    for (const auto& args : {std::vector<Value>{}, std::vector<Value>{Value::Int(1), Value::String("x")}}) {
      // Preset to a string, so IsNull shows that launch set its result.
      Value result = Value::String("not set");
      bool handled = engine->CallNative("launch", args, result);
      answers.emplace_back(handled, result);
    }
    Value result;
    answers.emplace_back(engine->CallNative("Launch", {}, result), result);
    engine->CloseWindow();
  });
  testing::internal::CaptureStdout();
  app::initUI();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_TRUE(answers[0].first);
  EXPECT_TRUE(answers[0].second.IsNull());
  EXPECT_TRUE(answers[1].first);
  EXPECT_TRUE(answers[1].second.IsNull());
  EXPECT_FALSE(answers[2].first);  // names match exactly
  auto starts = stand_in::WaitFor(dir_ / "games.txt", 2);
  ASSERT_EQ(starts.size(), 2u);
  // canonical resolves any symbolic link in the temporary path, so it matches the directory the
  // game reports.
  EXPECT_EQ(starts[0].workingDirectory, fs::canonical(dir_ / "qrv/WindowsNoEditor").string());
  EXPECT_EQ(starts[0].args, starts[1].args);
  std::size_t first = out.find("INFO: start the game\n");
  ASSERT_NE(first, std::string::npos);
  // The second search starts past the first match, so two separate log lines are required.
  EXPECT_NE(out.find("INFO: start the game\n", first + 1), std::string::npos);
  EXPECT_EQ(fs::current_path(), dir_.Path());  // the window's launcher stays in its folder
}

TEST_F(Window, LaunchWithoutAGameLogsTheFailureAndTheWindowGoesOn) {
  auto engine = UseHeadless();
  bool handled = false;
  // Preset to 7 so IsNull shows that launch set null even though starting the game failed.
  Value result = Value::Int(7);
  engine->PlayOnPage([&] {
    handled = engine->CallNative("launch", {}, result);
    engine->CloseWindow();
  });
  testing::internal::CaptureStdout();
  app::initUI();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(handled);
  EXPECT_TRUE(result.IsNull());
  EXPECT_THAT(out, HasSubstr("INFO: start the game\n"));
  EXPECT_THAT(out, HasSubstr("ERROR: Start Game error: exec: \"qrv.exe\": executable file not found in %PATH%\n"));
}

TEST_F(Window, RestartStartsANewLauncherAndEndsWithZero) {
  stand_in::Write(dir_ / "QRVLauncher.exe", dir_ / "launchers.txt");
  std::string log = RestartFromThePage();
  auto starts = stand_in::WaitFor(dir_ / "launchers.txt", 1);
  ASSERT_EQ(starts.size(), 1u);
  // Exactly one argument, and it is the empty string.
  EXPECT_THAT(starts[0].args, ElementsAre(""));
  EXPECT_EQ(starts[0].workingDirectory, fs::canonical(dir_.Path()).string());
  EXPECT_THAT(log, HasSubstr("INFO: restart the launcher\n"));
  EXPECT_THAT(log, Not(HasSubstr("Close launcher")));
}

// The new launcher starts only once the close report has been answered.
// The restart ends its process, and a forked child of this threaded test
// process may hang, so a fresh run of this test does the restart.
TEST_F(Window, RestartFilesTheCloseReportAndWaitsForIt) {
  constexpr char kChildFolder[] = "RESTART_TEST_FOLDER";
  constexpr char kChildReports[] = "RESTART_TEST_REPORT_URL";
  // Set only in the child that RunCurrentTestInChild starts below; that child does the restart
  // against the parent's folder and report server.
  if (const char* folder = std::getenv(kChildFolder)) {
    fs::current_path(folder);
    logger::InitLogger("log/launcher.log");
    action_log::InitActionLog(std::getenv(kChildReports));
    app::AppVersion.Store("1.2.3.4");
    auto engine = UseHeadless();
    engine->PlayOnPage([engine] {
      Value result;
      engine->CallNative("restart", {}, result);
    });
    app::initUI();
    // Reached only if initUI returns, which restart must never let happen.
    FAIL() << "restart returned";
  }

  stand_in::Write(dir_ / "QRVLauncher.exe", dir_ / "launchers.txt");
  // Starts true, so if the report is never answered the flag stays true and the check below fails.
  std::atomic<bool> startedBeforeTheAnswer = true;
  report_testing::ReportServer reports([&](const httplib::Request&, httplib::Response& response) {
    // The answer is held back 300 ms; a launcher started without waiting for it would have written
    // launchers.txt by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    startedBeforeTheAnswer = fs::exists(dir_ / "launchers.txt");
    report_testing::ReportServer::ReplyCodeZero({}, response);
  });
  testing_support::ProcessOptions options;
  options.extraEnvironment = {{kChildFolder, dir_.Path().string()}, {kChildReports, reports.URL()}};
  auto result = testing_support::RunCurrentTestInChild(options);
  EXPECT_EQ(result.exitCode, 0) << result.output << result.errorOutput;
  EXPECT_EQ(stand_in::WaitFor(dir_ / "launchers.txt", 1).size(), 1u);
  EXPECT_THAT(report_testing::Events(reports), ElementsAre("launcher_close"));
  EXPECT_THAT(reports.Requests().at(0).Field("detail"), HasSubstr(R"("appVersion":"1.2.3.4")"));
  EXPECT_FALSE(startedBeforeTheAnswer);
  EXPECT_THAT(testing_support::ReadFile(dir_ / "log/launcher.log"), HasSubstr("INFO: restart the launcher\n"));
}

TEST_F(Window, LaunchFilesTheLaunchReport) {
  report_testing::ReportServer reports;
  action_log::InitActionLog(reports.URL());
  stand_in::Write(dir_ / "qrv/WindowsNoEditor/qrv.exe", dir_ / "games.txt");
  app::AppVersion.Store("2.0.0.1");
  auto engine = UseHeadless();
  engine->PlayOnPage([&] {
    Value result;
    engine->CallNative("launch", {}, result);
    engine->CloseWindow();
  });
  app::initUI();
  // The report may still be on its way after initUI returns, so the test waits for it.
  ASSERT_TRUE(reports.WaitForRequests(1));
  EXPECT_THAT(report_testing::Events(reports), ElementsAre("launcher_launch"));
  EXPECT_THAT(reports.Requests().at(0).Field("detail"), HasSubstr(R"("appVersion":"2.0.0.1")"));
  EXPECT_EQ(stand_in::WaitFor(dir_ / "games.txt", 1).size(), 1u);
}

TEST_F(Window, RestartWithoutANewLauncherStillEndsWithZero) {
  std::string log = RestartFromThePage();
  EXPECT_THAT(log, HasSubstr("INFO: restart the launcher\n"));
  // Without QRVLauncher.exe the failure is logged and the process still exits with 0.
  EXPECT_THAT(
      log, HasSubstr("ERROR: Start Launcher error: exec: \"QRVLauncher.exe\": executable file not found in %PATH%\n"));
}

}  // namespace
