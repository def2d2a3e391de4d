#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <ostream>

#include "app/action_log/action_log.h"
#include "app/app/download.h"
#include "app/app/settings.h"
#include "app/app/update.h"
#include "app/app/update_steps.h"
#include "app/file_utils/manifest.h"
#include "app/logger/logger.h"
#include "platform/files.h"
#include "support/eventually.h"
#include "support/run_process.h"
#include "support/update_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing_support::ManifestOf;
using testing_support::PublishedFile;

constexpr char kNewVersion[] = "2.0.0.1";
constexpr char kNetworkTip[] =
    R"(error-tip {"title":"网络连接有误","description":"请检查网络连接，再尝试重新启动游戏。"})";
constexpr fs::perms kLauncherPerms = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;

// A launcher folder: a stand-in executable that records its starts in
// starts.txt, its page and its update notes.
class SelfUpdate : public testing_support::UpdateFixture {
 public:
  void SetUp() override {
    UpdateFixture::SetUp();
    installed_ = {{.key = "QRVLauncher.exe", .content = Launcher("old")},
                  {.key = "res/view/index.htm", .content = "<html>page 1</html>"},
                  {.key = "res/view/log.htm", .content = "notes 1"}};
    for (const PublishedFile& file : installed_) dir_.Write(file.key, file.content);
    fs::permissions(dir_ / "QRVLauncher.exe", kLauncherPerms);
  }

  void TearDown() override {
    std::filesystem::remove(dir_ / "hold");  // the stand-ins started here end
    UpdateFixture::TearDown();
  }

  // A launcher stand-in that records "<name> <arguments>" at each start, then
  // stays while the file "hold" is there (at most a minute), so that the
  // test can see it among this process's children.
  std::string Launcher(const std::string& name) const {
    const std::string hold = (dir_ / "hold").string();
    return "#!/bin/sh\necho " + name + " \"$@\" >> '" + (dir_ / "starts.txt").string() + "'\n" +
           "i=0; while [ -e '" + hold + "' ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n";
  }

  // The step of the fetch of the launcher file `key`.
  static std::string FetchOf(const std::string& key) {
    return "fetch " + LauncherFolder() + "/" + kNewVersion + "/" + key;
  }

  // What the publisher lists: the installed files with these changes.
  std::vector<PublishedFile> Published(std::vector<PublishedFile> changes, std::vector<std::string> dropped = {}) {
    std::vector<PublishedFile> published;
    for (const PublishedFile& file : installed_) {
      if (std::find(dropped.begin(), dropped.end(), file.key) != dropped.end()) continue;
      auto changed = std::find_if(changes.begin(), changes.end(), [&](auto& c) { return c.key == file.key; });
      published.push_back(changed == changes.end() ? file : *changed);
      if (changed != changes.end()) changes.erase(changed);
    }
    published.insert(published.end(), changes.begin(), changes.end());
    return published;
  }

 protected:
  // Runs the self-update against the published files; the exit code when it ended the process.
  std::optional<int> Update(const std::vector<PublishedFile>& published, base::Error* result = nullptr) {
    publisher_.Publish(LauncherFolder() + "/" + kNewVersion, published);
    file_utils::ManifestDiff diff = file_utils::DiffManifest(ManifestOf(installed_), ManifestOf(published));
    total_ = 0;
    for (const auto* files : {&diff.create_dic, &diff.update_dic}) {
      for (const auto& [key, info] : *files) total_ += info.Size;
    }
    return OnUpdateThread([&] {
      base::Error error = app::updateLauncherSelf(ManifestOf(installed_), ManifestOf(published), kNewVersion, total_);
      if (result) *result = error;
    });
  }

  // The starts of launchers recorded so far, once `count` are there.
  std::vector<std::string> Starts(std::size_t count) {
    report_testing::Eventually([&] { return Lines(dir_ / "starts.txt").size() >= count; }, std::chrono::seconds(10));
    return Lines(dir_ / "starts.txt");
  }

  static std::vector<std::string> Lines(const fs::path& path) {
    std::vector<std::string> lines;
    if (!fs::exists(path)) return lines;
    std::istringstream in(testing_support::ReadFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::vector<std::string> LinesAt(const std::string& level) {
    std::vector<std::string> lines;
    for (const std::string& message : Messages()) {
      if (message.starts_with(level)) lines.push_back(message);
    }
    return lines;
  }

  std::vector<PublishedFile> installed_;
  std::int64_t total_ = 0;
};

std::string Upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

struct RestartCase {
  std::string name;
  std::function<std::vector<PublishedFile>(SelfUpdate&)> published;
  std::function<void(const testing_support::TempDir&)> prepare;  // may be empty
  std::string runningAfter;                                      // which launcher QRVLauncher.exe is then
  bool swapped;                                                  // the old one kept in res/temp
  std::vector<std::string> warnings;                             // WARN lines, beginnings
  std::vector<std::string> errors;                               // ERROR lines, beginnings
};

std::ostream& operator<<(std::ostream& out, const RestartCase& c) { return out << c.name; }

const RestartCase kRestartCases[] = {
    {"the executable and a page",
     [](SelfUpdate& t) {
       return t.Published({{.key = "QRVLauncher.exe", .content = t.Launcher("new")},
                           {.key = "res/view/index.htm", .content = "<html>page 2</html>"}});
     },
     {},
     "new",
     true,
     {},
     {}},
    {"only a page",
     [](SelfUpdate& t) { return t.Published({{.key = "res/view/index.htm", .content = "<html>page 2</html>"}}); },
     {},
     "old",
     false,
     {},
     {}},
    {"the executable with its digest in upper case",
     [](SelfUpdate& t) {
       return t.Published({{.key = "QRVLauncher.exe",
                            .content = t.Launcher("new"),
                            .md5 = Upper(crypto_utils::Md5Hex(t.Launcher("new")))}});
     },
     {},
     "new",
     true,
     {"WARN: download file complete, but file md5 not match, file: QRVLauncher.exe.temp, local: "},
     {}},
    {"a page whose digest does not match",
     [](SelfUpdate& t) {
       return t.Published(
           {{.key = "res/view/index.htm", .content = "<html>page 2</html>", .md5 = std::string(32, '0')}});
     },
     {},
     "old",
     false,
     {"WARN: download file complete, but file md5 not match, file: res\\view\\index.htm, local: " +
      crypto_utils::Md5Hex("<html>page 2</html>") + ", server: 00000000000000000000000000000000, err: <nil>"},
     {}},
    {"the executable's name anywhere but at the top",
     [](SelfUpdate& t) {
       return t.Published({{.key = "bin/QRVLauncher.exe", .content = "in a sub folder"},
                           {.key = "qrvlauncher.exe", .content = "in another letter case"},
                           {.key = "QRVLauncher.exe.temp", .content = "the temporary name"}});
     },
     {},
     "old",
     false,
     {},
     {}},
    {"a manifest without the executable",
     [](SelfUpdate& t) {
       return t.Published({{.key = "res/view/index.htm", .content = "<html>page 2</html>"}}, {"QRVLauncher.exe"});
     },
     {},
     "old",
     false,
     {},
     {}},
    {"a manifest with the executable only in another letter case",
     [](SelfUpdate& t) {
       return t.Published({{.key = "qrvlauncher.exe", .content = t.Launcher("new")}}, {"QRVLauncher.exe"});
     },
     {},
     "old",
     false,
     {},
     {}},
    {"an old executable that cannot be moved away",
     [](SelfUpdate& t) { return t.Published({{.key = "QRVLauncher.exe", .content = t.Launcher("new")}}); },
     [](const testing_support::TempDir& dir) { dir.Write("res/temp/OldLauncher.exe/in the way", "x"); },
     "new",
     false,
     {},
     {"ERROR: QRVLauncher.exe move to temp dir failed, error: "}},
};

class SelfUpdateRestarts : public SelfUpdate, public testing::WithParamInterface<RestartCase> {};

TEST_P(SelfUpdateRestarts, ReportAndStartTheLauncherThatIsThenInPlace) {
  const RestartCase& c = GetParam();
  if (c.prepare) c.prepare(dir_);
  std::vector<PublishedFile> published = c.published(*this);
  // A file that the new version no longer lists and an empty one elsewhere
  // in the folder: both are gone before the first download.
  installed_.push_back({.key = "res/view/old.css", .content = "dropped"});
  dir_.Write("res/view/old.css", "dropped");
  dir_.Write("log/empty.log", "");
  dir_.Write("hold", "the stand-ins stay while this is here");
  steps_.Watch(testing_support::Removals({"res/view/old.css", "log/empty.log"}));
  steps_.Watch(testing_support::ProgramStarts("QRVLauncher.exe"));

  EXPECT_EQ(Update(published), 0);

  // The removals, the downloads one by one, the reports (the close report
  // answered), and only then the new launcher.
  const file_utils::ManifestDiff diff = file_utils::DiffManifest(ManifestOf(installed_), ManifestOf(published));
  std::vector<testing::Matcher<const std::string&>> steps = {"removed res/view/old.css", "removed log/empty.log"};
  for (std::size_t i = 0; i < diff.create_dic.size() + diff.update_dic.size(); ++i) {
    steps.push_back(testing::StartsWith(FetchOf("")));
    steps.push_back("event download");
  }
  steps.insert(steps.end(),
               {"report launcher_update_complete", "report launcher_close", "started QRVLauncher.exe"});
  EXPECT_THAT(steps_.Recorded(), ElementsAreArray(steps));

  // Every file as published, the executable as the swap left it.
  for (const PublishedFile& file : published) {
    if (file.key != "QRVLauncher.exe") {
      EXPECT_EQ(dir_.Read(file.key), file.content) << file.key;
    }
  }
  EXPECT_EQ(dir_.Read("QRVLauncher.exe"), Launcher(c.runningAfter));
  EXPECT_EQ(fs::status(dir_ / "QRVLauncher.exe").permissions() & fs::perms::all, kLauncherPerms);
  if (c.swapped) {
    EXPECT_EQ(dir_.Read("res/temp/OldLauncher.exe"), Launcher("old"));
  }
  if (!c.prepare) {
    EXPECT_EQ(fs::exists(dir_ / "res/temp"), c.swapped);
  }
  const bool listsTheTemporaryName =
      std::any_of(published.begin(), published.end(), [](auto& f) { return f.key == "QRVLauncher.exe.temp"; });
  EXPECT_EQ(fs::exists(dir_ / "QRVLauncher.exe.temp"), listsTheTemporaryName);

  EXPECT_THAT(Starts(1), ElementsAre(c.runningAfter + " "));
  EXPECT_THAT(Reports(), ElementsAre("launcher_update_complete launcher 1.0.0.0 2.0.0.1 " + std::to_string(total_),
                                     "launcher_close 1.0.0.0"));
  std::vector<std::string> events = Events();
  EXPECT_THAT(events, ElementsAre("download"));

  EXPECT_EQ(LinesAt("WARN").size(), c.warnings.size());
  for (std::size_t i = 0; i < std::min(c.warnings.size(), LinesAt("WARN").size()); ++i) {
    EXPECT_THAT(LinesAt("WARN")[i], testing::StartsWith(c.warnings[i]));
  }
  EXPECT_EQ(LinesAt("ERROR").size(), c.errors.size());
  for (std::size_t i = 0; i < std::min(c.errors.size(), LinesAt("ERROR").size()); ++i) {
    EXPECT_THAT(LinesAt("ERROR")[i], testing::StartsWith(c.errors[i]));
  }
  std::vector<std::string> info = LinesAt("INFO");
  std::vector<std::string> own;
  for (const char* line :
       {"INFO: start update launcher...", "INFO: Start download all the files in manifest", "INFO: Download completed",
        "INFO: Launcher has updated, Move oldLauncher and rename newLauncher",
        "INFO: update launcher completed, restart launcher..."}) {
    if (std::find(info.begin(), info.end(), line) != info.end()) own.push_back(line);
  }
  std::vector<std::string> expected = {"INFO: start update launcher...",
                                       "INFO: Start download all the files in manifest", "INFO: Download completed"};
  if (c.runningAfter == "new")
    expected.push_back("INFO: Launcher has updated, Move oldLauncher and rename newLauncher");
  expected.push_back("INFO: update launcher completed, restart launcher...");
  EXPECT_EQ(own, expected);
  EXPECT_EQ(info.back(), "INFO: update launcher completed, restart launcher...");
  EXPECT_THAT(Messages(), Not(Contains("INFO: Close launcher")));
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateRestarts, testing::ValuesIn(kRestartCases));

using Matchers = std::vector<testing::Matcher<const std::string&>>;

struct FailureCase {
  std::string name;
  std::function<std::vector<PublishedFile>(SelfUpdate&)> published;
  std::function<void(const testing_support::TempDir&)> prepare;  // may be empty
  Matchers logged;                                               // WARN and ERROR lines
  bool temporaryLeft;                                            // QRVLauncher.exe.temp stays
  Matchers steps;                                                // fetches and events, in order
};

const std::string kTipStep = "event error-tip";

std::ostream& operator<<(std::ostream& out, const FailureCase& c) { return out << c.name; }

// Two files that fail: whichever the manifest gives first is tried twice,
// and the other one never.
const auto kFailingFetch =
    testing::AnyOf(SelfUpdate::FetchOf("res/view/index.htm"), SelfUpdate::FetchOf("res/view/style.css"));
const auto kFailingLine = testing::MatchesRegex(
    R"(ERROR: Launcher: download: res\\view\\(index\.htm|style\.css), error: server returned 404 Not Found)");

const FailureCase kFailureCases[] = {
    {"an executable that is not the published one",
     [](SelfUpdate& t) {
       return t.Published({{.key = "QRVLauncher.exe", .content = t.Launcher("new"), .md5 = std::string(32, 'a')}});
     },
     {},
     {testing::StartsWith("WARN: download file complete, but file md5 not match, file: QRVLauncher.exe.temp, local: ")},
     false,
     {SelfUpdate::FetchOf("QRVLauncher.exe"), "event download", kTipStep}},
    {"launcher files that fail twice",
     [](SelfUpdate& t) {
       return t.Published({{.key = "res/view/index.htm", .content = "<html>page 2</html>", .served = false},
                           {.key = "res/view/style.css", .content = "p {}", .served = false}});
     },
     {},
     {testing::StartsWith("ERROR: Download: "), kFailingLine, testing::StartsWith("ERROR: Download: "), kFailingLine},
     false,
     {kFailingFetch, kFailingFetch, kTipStep}},
    {"a swap that fails",
     [](SelfUpdate& t) { return t.Published({{.key = "QRVLauncher.exe", .content = t.Launcher("new")}}); },
     [](const testing_support::TempDir& dir) {
       // Neither rename can be done: a folder stands where each goes.
       fs::remove(dir / "QRVLauncher.exe");
       dir.Write("QRVLauncher.exe/in the way", "x");
       dir.Write("res/temp/OldLauncher.exe/in the way", "x");
     },
     {testing::StartsWith("ERROR: QRVLauncher.exe move to temp dir failed, error: "),
      testing::StartsWith("ERROR: QRVLauncher.exe.temp rename as QRVLauncher.exe failed, error: ")},
     true,
     {SelfUpdate::FetchOf("QRVLauncher.exe"), "event download", kTipStep}},
};

class SelfUpdateFailures : public SelfUpdate, public testing::WithParamInterface<FailureCase> {};

TEST_P(SelfUpdateFailures, EndAsAFailedDownloadWithoutARestart) {
  const FailureCase& c = GetParam();
  if (c.prepare) c.prepare(dir_);
  const std::string launcherBefore = fs::is_regular_file(dir_ / "QRVLauncher.exe") ? dir_.Read("QRVLauncher.exe") : "";
  std::vector<PublishedFile> published = c.published(*this);

  base::Error result;
  EXPECT_EQ(Update(published, &result), std::nullopt);

  EXPECT_EQ(result, base::Error("download failed"));
  std::vector<std::string> events = Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), kNetworkTip);
  EXPECT_EQ(std::count(events.begin(), events.end(), kNetworkTip), 1);
  if (!launcherBefore.empty()) {
    EXPECT_EQ(dir_.Read("QRVLauncher.exe"), launcherBefore);
  }
  EXPECT_TRUE(fs::exists(dir_ / "QRVLauncher.exe"));
  EXPECT_EQ(fs::exists(dir_ / "QRVLauncher.exe.temp"), c.temporaryLeft);
  EXPECT_THAT(Reports(), IsEmpty());
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(dir_ / "starts.txt")) << "no launcher is started";

  std::vector<std::string> logged;
  for (const std::string& message : Messages()) {
    if (message.starts_with("WARN") || message.starts_with("ERROR")) logged.push_back(message);
  }
  EXPECT_THAT(logged, ElementsAreArray(c.logged));
  // Nothing after the failed file: no other file is tried.
  std::vector<std::string> steps = steps_.Recorded();
  EXPECT_THAT(steps, ElementsAreArray(c.steps));
  if (steps.size() > 1 && steps[0].starts_with("fetch ") && steps[1].starts_with("fetch ")) {
    EXPECT_EQ(steps[0], steps[1]) << "the retry fetches the same file";
  }
  EXPECT_THAT(Messages(), Not(Contains("INFO: update launcher completed, restart launcher...")));
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateFailures, testing::ValuesIn(kFailureCases));

TEST_F(SelfUpdate, NothingToDownloadOnlyDeletesAndReturns) {
  dir_.Write("res/temp/left over.txt", "from an earlier update");
  installed_.push_back({.key = "res/temp/left over.txt", .content = "from an earlier update"});
  dir_.Write("log/empty.log", "");

  base::Error result = base::Error("not run");
  EXPECT_EQ(Update(Published({}, {"res/temp/left over.txt"}), &result), std::nullopt);

  EXPECT_FALSE(result);
  EXPECT_FALSE(fs::exists(dir_ / "res/temp")) << "deleted, then swept as empty";
  EXPECT_FALSE(fs::exists(dir_ / "log/empty.log")) << "the sweep covers the whole folder";
  EXPECT_THAT(Events(), IsEmpty());
  EXPECT_THAT(Reports(), IsEmpty());
  EXPECT_THAT(publisher_.Fetched(), IsEmpty());
  auto messages = Messages();
  EXPECT_THAT(messages, Contains("INFO: launcher does not need to be updated"));
  EXPECT_THAT(messages, Not(Contains("INFO: update launcher completed, restart launcher...")));
}

// The real end of the process: exit code 0 from the update thread, after the
// reports and the start of the new launcher. A fresh run of this test in a
// child process does the self-update there, in this test's folder.
TEST_F(SelfUpdate, TheRestartEndsTheProcessFromTheUpdateThreadWithZero) {
  constexpr char kFolder[] = "SELF_UPDATE_TEST_FOLDER";
  constexpr char kBase[] = "SELF_UPDATE_TEST_BASE";
  constexpr char kReports[] = "SELF_UPDATE_TEST_REPORTS";
  constexpr char kLocal[] = "SELF_UPDATE_TEST_LOCAL";
  constexpr char kRemote[] = "SELF_UPDATE_TEST_REMOTE";
  if (const char* folder = std::getenv(kFolder)) {
    page_.reset();  // no page: the events go nowhere
    fs::current_path(folder);
    ASSERT_FALSE(logger::InitLogger("log/launcher.log"));
    action_log::InitActionLog(std::getenv(kReports));
    app::LauncherOSSBaseURL = std::getenv(kBase);
    app::endProcess = std::_Exit;
    file_utils::Manifest local, remote;
    ASSERT_FALSE(file_utils::DecodeManifest(std::getenv(kLocal), local));
    ASSERT_FALSE(file_utils::DecodeManifest(std::getenv(kRemote), remote));
    std::thread([&] { app::updateLauncherSelf(local, remote, kNewVersion, 100); }).join();
    FAIL() << "the self-update returned";
  }

  std::vector<PublishedFile> published = Published({{.key = "QRVLauncher.exe", .content = Launcher("new")}});
  publisher_.Publish(LauncherFolder() + "/" + kNewVersion, published);
  testing_support::ProcessOptions options;
  options.extraEnvironment = {{kFolder, dir_.Path().string()},
                              {kBase, app::LauncherOSSBaseURL},
                              {kReports, reports_.URL()},
                              {kLocal, testing_support::ManifestJson(ManifestOf(installed_))},
                              {kRemote, testing_support::ManifestJson(ManifestOf(published))}};
  auto result = testing_support::RunCurrentTestInChild(options);

  EXPECT_EQ(result.exitCode, 0) << result.output << result.errorOutput;
  EXPECT_THAT(result.output, Not(HasSubstr("the self-update returned")));
  EXPECT_EQ(dir_.Read("QRVLauncher.exe"), Launcher("new"));
  EXPECT_EQ(dir_.Read("res/temp/OldLauncher.exe"), Launcher("old"));
  EXPECT_THAT(Starts(1), ElementsAre("new "));
  // The close report is waited for; the update-complete one is only queued
  // and may be lost with the process.
  EXPECT_THAT(report_testing::Events(reports_), Contains("launcher_close"));
  std::vector<std::string> messages = Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), "INFO: update launcher completed, restart launcher...");
}

// The swap's own failures, which the file system here only rarely gives:
// the new executable cannot take its place. The old one then stays in it, or,
// where it had to be moved away, is put back.
TEST_F(SelfUpdate, ASwapWhoseNewExecutableCannotTakeThePlaceKeepsTheOldOne) {
  static const auto noLinks = [](const std::string&, const std::string&, bool& linksRefused) {
    linksRefused = true;
    return base::Error("link: Operation not permitted");
  };
  static const auto failNew = [](const std::string& from, const std::string& to) {
    if (from == "QRVLauncher.exe.temp") return base::Error("refused");
    return platform::RenameReplacing(from, to);
  };
  static const auto failNewAndBack = [](const std::string& from, const std::string& to) {
    if (from != "QRVLauncher.exe") return base::Error("refused");
    return platform::RenameReplacing(from, to);
  };
  struct Case {
    std::string name;
    app::SwapSteps steps;
    std::string backError;  // the ERROR line of a failed undo
    bool oldKept;           // res/temp/OldLauncher.exe then holds the old executable
  };
  const Case cases[] = {
      {"never moved", {.rename = failNew}, "", true},
      {"moved back", {.link = noLinks, .rename = failNew}, "", false},
      {"move back refused",
       {.link = noLinks, .rename = failNewAndBack},
       "ERROR: QRVLauncher.exe move back from temp dir failed, error: refused",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "res/temp");
    dir_.Write("QRVLauncher.exe", Launcher("old"));
    dir_.Write("QRVLauncher.exe.temp", Launcher("new"));
    std::size_t before = Messages().size();

    EXPECT_EQ(app::swapLauncherExecutable(c.steps), base::Error("refused"));

    std::vector<std::string> messages = Messages();
    messages.erase(messages.begin(), messages.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<std::string> expected = {
        "INFO: Launcher has updated, Move oldLauncher and rename newLauncher",
        "ERROR: QRVLauncher.exe.temp rename as QRVLauncher.exe failed, error: refused"};
    if (!c.backError.empty()) expected.push_back(c.backError);
    EXPECT_EQ(messages, expected);
    if (c.backError.empty()) {
      EXPECT_EQ(dir_.Read("QRVLauncher.exe"), Launcher("old"));
    }
    EXPECT_EQ(fs::exists(dir_ / "res/temp/OldLauncher.exe"), c.oldKept);
    if (c.oldKept) {
      EXPECT_EQ(dir_.Read("res/temp/OldLauncher.exe"), Launcher("old"));
    }
    EXPECT_EQ(dir_.Read("QRVLauncher.exe.temp"), Launcher("new"));
  }
}

// A swap ended between any two of its file steps (a kill, a power cut)
// leaves a QRVLauncher.exe that starts: the old launcher or the new one, with
// the old one's permission bits. Only where files cannot have two names does
// the old one leave its place before the new one takes it. Each end is tried
// in a fresh run of this test, which ends itself right before the step.
class SwapEnded : public testing_support::InFolder {
 protected:
  static constexpr int kEnded = 70;    // ended before the step
  static constexpr int kSwapped = 71;  // the swap ran to its end and succeeded
  static std::string Launcher(const std::string& name) { return "#!/bin/sh\necho " + name + "\n"; }
};

TEST_F(SwapEnded, LeavesTheOldOrTheNewLauncher) {
  constexpr char kFolder[] = "SWAP_TEST_FOLDER";
  constexpr char kLinks[] = "SWAP_TEST_LINKS";  // "yes", "refused" or "failing"
  constexpr char kStop[] = "SWAP_TEST_STOP";    // the step (from 0) before which to end
  if (const char* folder = std::getenv(kFolder)) {
    fs::current_path(folder);
    ASSERT_FALSE(logger::InitLogger("log/launcher.log"));
    const std::string links = std::getenv(kLinks);
    const int stop = std::atoi(std::getenv(kStop));
    int step = 0;
    auto next = [&] {
      if (step++ == stop) std::_Exit(kEnded);
    };
    app::SwapSteps steps;
    steps.link = [&](const std::string& from, const std::string& to, bool& linksRefused) {
      next();
      if (links == "yes") return platform::LinkReplacing(from, to, linksRefused);
      linksRefused = links == "refused";
      return base::Error("link: refused");
    };
    steps.rename = [&](const std::string& from, const std::string& to) {
      next();
      return platform::RenameReplacing(from, to);
    };
    std::_Exit(app::swapLauncherExecutable(steps) ? 1 : kSwapped);
  }

  constexpr fs::perms kOldPerms = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
  struct Case {
    std::string links;
    int stop;
    int exitCode;
    std::string launcher;  // which one QRVLauncher.exe is then; empty: none
  };
  const Case cases[] = {
      // A file system with links: a second name, then the new one over the old.
      {"yes", 0, kEnded, "old"},
      {"yes", 1, kEnded, "old"},
      {"yes", 2, kSwapped, "new"},
      // A second name that fails for another reason: the old one is not moved.
      {"failing", 0, kEnded, "old"},
      {"failing", 1, kEnded, "old"},
      {"failing", 2, kSwapped, "new"},
      // No links at all: the old one is moved away first, leaving a gap.
      {"refused", 0, kEnded, "old"},
      {"refused", 1, kEnded, "old"},
      {"refused", 2, kEnded, ""},
      {"refused", 3, kSwapped, "new"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("links " + c.links + ", ended before step " + std::to_string(c.stop));
    fs::remove_all(dir_ / "res/temp");
    dir_.Write("QRVLauncher.exe", Launcher("old"));
    fs::permissions(dir_ / "QRVLauncher.exe", kOldPerms);
    // As a download leaves it, with bits of its own.
    dir_.Write("QRVLauncher.exe.temp", Launcher("new"));
    fs::permissions(dir_ / "QRVLauncher.exe.temp", fs::perms::owner_read | fs::perms::owner_write);
    testing_support::ProcessOptions options;
    options.extraEnvironment = {
        {kFolder, dir_.Path().string()}, {kLinks, c.links}, {kStop, std::to_string(c.stop)}};

    testing_support::ProcessResult result = testing_support::RunCurrentTestInChild(options);

    ASSERT_EQ(result.exitCode, c.exitCode) << result.output << result.errorOutput;
    if (c.launcher.empty()) {
      EXPECT_FALSE(fs::exists(dir_ / "QRVLauncher.exe"));
      EXPECT_EQ(dir_.Read("res/temp/OldLauncher.exe"), Launcher("old"));
      EXPECT_EQ(dir_.Read("QRVLauncher.exe.temp"), Launcher("new"));
      continue;
    }
    EXPECT_EQ(dir_.Read("QRVLauncher.exe"), Launcher(c.launcher));
    EXPECT_EQ(fs::status(dir_ / "QRVLauncher.exe").permissions() & fs::perms::all, kOldPerms);
    testing_support::ProcessResult started =
        testing_support::RunProcess({(dir_ / "QRVLauncher.exe").string()}, testing_support::ProcessOptions{});
    EXPECT_EQ(started.exitCode, 0) << started.errorOutput;
    EXPECT_EQ(started.output, c.launcher + "\n");
    // The new one is not lost while the old one is still in place.
    EXPECT_EQ(fs::exists(dir_ / "QRVLauncher.exe.temp"), c.launcher == "old");
  }
}

struct NotesCase {
  std::string name;
  std::string version;  // only 2.0.0.1 has notes
  std::string notesAfter;
  std::vector<std::string> events;
};

std::ostream& operator<<(std::ostream& out, const NotesCase& c) { return out << c.name; }

const NotesCase kNotesCases[] = {{"fetched", "2.0.0.1", "notes 2", {}},
                                 {"answered with 404", "9.9.9.9", "notes 1", {kNetworkTip}}};

class UpdateNotes : public SelfUpdate, public testing::WithParamInterface<NotesCase> {};

TEST_P(UpdateNotes, ReplaceThePreviousOnesOrLeaveThemAsTheyWere) {
  const NotesCase& c = GetParam();
  publisher_.Put(LauncherFolder() + "/2.0.0.1/versionlog/log.htm", "notes 2");
  const std::string path = LauncherFolder() + "/" + c.version + "/versionlog/log.htm";

  base::Error result = base::Error("not run");
  OnUpdateThread([&] { result = app::updateVersionLog(c.version, "res/view/log.htm"); });

  const bool fetched = c.notesAfter == "notes 2";
  EXPECT_EQ(bool(result), !fetched);
  EXPECT_EQ(dir_.Read("res/view/log.htm"), c.notesAfter);
  EXPECT_EQ(Events(), c.events) << "no progress of the notes reaches the page";
  EXPECT_EQ(publisher_.Fetched(), std::vector<std::string>(fetched ? 1 : 2, path));
  std::vector<std::string> messages = Messages();
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "INFO: update version log, fileUrl: " + publisher_.Base() + path);
  if (!fetched) {
    EXPECT_THAT(messages,
                Contains("ERROR: Launcher: download: res\\view\\log.htm, error: server returned 404 Not Found"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateNotes, testing::ValuesIn(kNotesCases));

// A launcher file whose body passes the size its manifest entry gives fails
// like a file that cannot be downloaded, and is left empty: no restart.
TEST_F(SelfUpdate, AFilePastItsManifestSizeFailsAndIsLeftEmpty) {
  base::Error result;
  EXPECT_EQ(Update(Published({{.key = "res/view/index.htm", .content = std::string(5000, 'x'), .size = 100}}),
                   &result),
            std::nullopt);
  EXPECT_EQ(result, base::Error("download failed"));
  EXPECT_EQ(dir_.Read("res/view/index.htm"), "");
  EXPECT_THAT(Messages(), Contains("ERROR: Launcher: download: res\\view\\index.htm, error: write "
                                   "res\\view\\index.htm: body exceeds 100 bytes"));
  EXPECT_EQ(Events().back(), kNetworkTip);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(fs::exists(dir_ / "starts.txt")) << "no launcher is started";
}

// Update notes past their bound fail as notes that cannot be fetched, and
// are left empty; notes at the bound are written whole.
TEST_F(SelfUpdate, UpdateNotesPastTheirBoundFailAndAreLeftEmpty) {
  struct Bound {
    explicit Bound(std::int64_t bytes) { app::downloadBounds.versionLogBytes = bytes; }
    ~Bound() { app::downloadBounds = {}; }
  } bound(1000);
  const std::string path = LauncherFolder() + "/" + kNewVersion + "/versionlog/log.htm";
  struct Case {
    std::size_t size;
    bool fetched;
  } cases[] = {{1000, true}, {1001, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    page_->Clear();
    publisher_.Put(path, std::string(c.size, 'n'));
    base::Error result = base::Error("not run");
    OnUpdateThread([&] { result = app::updateVersionLog(kNewVersion, "res/view/log.htm"); });
    if (c.fetched) {
      EXPECT_FALSE(result) << result.Message();
      EXPECT_EQ(dir_.Read("res/view/log.htm"), std::string(c.size, 'n'));
    } else {
      EXPECT_EQ(result, base::Error("write res\\view\\log.htm: body exceeds 1000 bytes"));
      EXPECT_EQ(dir_.Read("res/view/log.htm"), "");
      EXPECT_EQ(Events(), std::vector<std::string>{kNetworkTip});
    }
  }
}

}  // namespace
