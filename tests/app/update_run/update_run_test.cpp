// The whole update run against a publisher on 127.0.0.1. The run looks for a
// running game in the machine's process list, so these tests run alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <ostream>

#include "app/app/settings.h"
#include "app/app/update.h"
#include "app/app/window.h"
#include "app/crypto_utils/md5.h"
#include "support/alone.h"
#include "support/eventually.h"
#include "support/named_process.h"
#include "support/update_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::Not;
using testing_support::PublishedFile;

constexpr char kLatestGame[] = "1.0.0.1";
constexpr char kLatestLauncher[] = "2.0.0.1";
// Expected last event of a run that ends early: a refused manifest, unfetchable notes or a game
// file that cannot be fetched. Runs that end with it post no play event.
constexpr char kNetworkTip[] =
    R"(error-tip {"title":"网络连接有误","description":"请检查网络连接，再尝试重新启动游戏。"})";
constexpr fs::perms kLauncherPerms = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;

// The installed game: qrv.exe differs from the latest, a.pak is identical, and old.pak is absent
// from kGameLatest, so a full update must fetch qrv.exe and b.pak and delete old.pak.
const std::vector<PublishedFile> kGameInstalled = {
    {.key = "WindowsNoEditor/qrv.exe", .content = "#!/bin/sh\necho game 1\n"},
    {.key = "WindowsNoEditor/qrv/Content/Paks/a.pak", .content = "pak a"},
    {.key = "WindowsNoEditor/qrv/Content/Paks/old.pak", .content = "dropped by the new version"},
};
// The published game. kGameTotal below adds the sizes of entries 0 and 2 because a.pak is
// unchanged: 22 bytes of qrv.exe plus 1000 of b.pak gives 1022.
const std::vector<PublishedFile> kGameLatest = {
    {.key = "WindowsNoEditor/qrv.exe", .content = "#!/bin/sh\necho game 2\n"},
    {.key = "WindowsNoEditor/qrv/Content/Paks/a.pak", .content = "pak a"},
    {.key = "WindowsNoEditor/qrv/Content/Paks/b.pak", .content = std::string(1000, 'b')},
};
// The bytes of the new and changed files of kGameLatest over kGameInstalled.
const std::int64_t kGameTotal = kGameLatest[0].content.size() + kGameLatest[2].content.size();

// The events as Events() gives them.
std::string LocalVersion(const std::string& version) {
  return R"(local-version {"localVersion":)" + nlohmann::json(version).dump() + "}";
}
std::string Ready(std::int64_t total) {
  return R"(ready {"remoteVersion":"1.0.0.1","totalBytes":)" + std::to_string(total) + "}";
}
// Posted only when the game stands at the latest version on both sides, which is why runs that
// restart the launcher or end early must not contain it.
std::string Play() { return R"(play {"localVersion":"1.0.0.1","remoteVersion":"1.0.0.1"})"; }

// Current republishes the installed launcher files unchanged, Changed replaces the executable and
// index.htm, and ZeroSized adds one file whose declared size is 0.
enum class Launcher { Current, Changed, ZeroSized };

// An installation at `installed` (the version file and AppVersion) with the
// game files `game`, and a publisher whose latest game is 1.0.0.1 and whose
// latest launcher is 2.0.0.1.
class UpdateRun : public testing_support::UpdateFixture {
 protected:
  // The run looks for a running game in the process list.
  void SetUp() override {
    // The base fixture is set up first so that the installation folder, the publisher and the page
    // exist even when the skip below ends the test.
    UpdateFixture::SetUp();
    SKIP_UNLESS_ALONE();
  }

  // Writes the same version to the version file and to AppVersion, so every test starts with both
  // agreeing; tests later check which of them the run rewrote.
  void Install(const std::string& installed, const std::vector<PublishedFile>& game) {
    dir_.Write("res/config/version", installed);
    app::AppVersion.Store(installed);
    for (const PublishedFile& file : game) dir_.Write("qrv/" + file.key, file.content);
    // The saved game is written locally but left out of `game`, so the publisher lists it only
    // where WithSavedGame adds it; several tests check it survives untouched.
    dir_.Write("qrv/WindowsNoEditor/qrv/Saved/SaveGames/slot1.sav", "the player's saved game");
    // Kept in launcher_ because Publish derives the published launcher from this list by index: 0
    // is the executable, 1 is index.htm, 2 is the local notes page.
    launcher_ = {{.key = "QRVLauncher.exe", .content = LauncherProgram("old")},
                 {.key = "res/view/index.htm", .content = "<html>page 1</html>"},
                 {.key = "res/view/log.htm", .content = "notes 1"}};
    for (const PublishedFile& file : launcher_) dir_.Write(file.key, file.content);
    fs::permissions(dir_ / "QRVLauncher.exe", kLauncherPerms);
  }

  // Must follow Install, since it copies launcher_; it announces both latest versions and
  // publishes both manifests in one go.
  void Publish(const std::vector<PublishedFile>& game, Launcher launcher, bool notes = true) {
    publisher_.Announce("qrv", kLatestGame);
    publisher_.Announce("launcher", kLatestLauncher);
    publisher_.Publish(GameFolder() + "/" + kLatestGame, game);
    std::vector<PublishedFile> launcherFiles = launcher_;
    // Only the executable and index.htm change; log.htm stays "notes 1" because the new notes are
    // served separately under versionlog.
    if (launcher == Launcher::Changed) {
      launcherFiles[0].content = LauncherProgram("new");
      launcherFiles[1].content = "<html>page 2</html>";
    } else if (launcher == Launcher::ZeroSized) {
      // The declared size 0 with non-empty content lets the test check that a file adding nothing
      // to the total is never fetched.
      launcherFiles.push_back({.key = "res/view/style.css", .content = "body {}", .size = 0});
    }
    publisher_.Publish(LauncherFolder() + "/" + kLatestLauncher, launcherFiles);
    // Bytes the self-update must fetch: the new executable plus "<html>page 2</html>", which is 19
    // bytes. Any other launcher choice changes nothing, so the total is 0.
    launcherTotal_ =
        launcher == Launcher::Changed ? launcherFiles[0].content.size() + launcherFiles[1].content.size() : 0;
    // Leaving the notes out makes their fetch fail, which the notes test uses to check the run
    // stops before touching the game.
    if (notes) publisher_.Put(LauncherFolder() + "/" + kLatestLauncher + "/versionlog/log.htm", "notes 2");
  }

  // A launcher stand-in that records "<name> <arguments>" at each start, in a
  // folder that the launcher's manifest leaves out.
  std::string LauncherProgram(const std::string& name) const {
    // Each start appends one line, so the content of log/starts.txt shows both which launcher
    // started and how many times.
    return "#!/bin/sh\necho " + name + " \"$@\" >> '" + (dir_ / "log/starts.txt").string() + "'\n";
  }

  // Tests expect 0 from a run that ends by restarting the launcher and nullopt from every other
  // run.
  std::optional<int> Run() { return OnUpdateThread(app::update); }

  // Reads below qrv/, the folder that game manifest keys are relative to.
  std::string Installed(const std::string& key) const { return dir_.Read("qrv/" + key); }

  bool Fetched(const std::string& path) {
    auto fetched = publisher_.Fetched();
    return std::find(fetched.begin(), fetched.end(), path) != fetched.end();
  }
  // Manifest fetches are not counted, so a run that read the game manifest but downloaded nothing
  // still yields false.
  bool FetchedAnyGameFile() {
    for (const std::string& path : publisher_.Fetched()) {
      if (path.starts_with(GameFolder()) && !path.ends_with("/manifest.json")) return true;
    }
    return false;
  }
  // The same path Publish puts the notes at.
  std::string NotesPath() const { return LauncherFolder() + "/" + kLatestLauncher + "/versionlog/log.htm"; }

  std::vector<PublishedFile> launcher_;
  // Set by Publish; substituted for "$launcher" in reports and for the Ready(-1) placeholder in
  // events.
  std::int64_t launcherTotal_ = 0;
};

// One row of the parameterised run: the installed state, what is published, and what the run must
// post, report and fetch.
struct RunCase {
  std::string name;
  std::string installed;
  std::vector<PublishedFile> installedGame;
  std::vector<PublishedFile> latestGame;
  Launcher launcher;
  // Copied into app::IsEditor; together with Launcher::Changed it decides whether the run restarts
  // the launcher or updates the game.
  bool editor;
  // Expectations. In events and reports, "$version" stands for the installed
  // version and "$game" / "$launcher" for the byte totals.
  std::vector<std::string> events;
  std::vector<std::string> reports;
  // Also decides the expected content of res/view/log.htm: "notes 2" when the notes were fetched,
  // else "notes 1".
  bool notesFetched;
  // Whether a report arrives within 500 ms of the ready event being posted; only checked in runs
  // that post ready.
  bool reportBeforeReady;
};

// Lets gtest print the case name instead of the struct's bytes when a parameter is shown in a
// failure.
std::ostream& operator<<(std::ostream& out, const RunCase& c) { return out << c.name; }

// Overrides the declared size of every file; with -5 on each of the three latest files the total
// is -15, which the matching case expects to end in play without a download.
std::vector<PublishedFile> WithSizes(std::vector<PublishedFile> files, std::int64_t size) {
  for (PublishedFile& file : files) file.size = size;
  return files;
}

// The appended entry matches the player's saved game path, so a run that wrote it would replace
// "the player's saved game".
std::vector<PublishedFile> WithSavedGame(std::vector<PublishedFile> files) {
  files.push_back({.key = "WindowsNoEditor/qrv/Saved/SaveGames/slot1.sav", .content = "the publisher's saved game"});
  return files;
}

// Ready(-1) in the last case is a placeholder replaced by the launcher total, known only after
// Publish; that case ends after download with no play because the launcher restarts.
const RunCase kRunCases[] = {
    {"everything current",
     kLatestGame,
     kGameLatest,
     kGameLatest,
     Launcher::Current,
     false,
     {LocalVersion("1.0.0.1"), Play()},
     {},
     false,
     false},
    {"game files to fetch",
     "1.0.0.0",
     kGameInstalled,
     kGameLatest,
     Launcher::Current,
     false,
     {LocalVersion("1.0.0.0"), Ready(kGameTotal), "download", Play()},
     {"launcher_update game 1.0.0.0 1.0.0.1 $game"},
     true,
     false},
    {"a lost version file while the game files match",
     "0.0.0.0",
     kGameLatest,
     kGameLatest,
     Launcher::Current,
     false,
     {LocalVersion("0.0.0.0"), Play()},
     {},
     true,
     false},
    {"a version file with a line end",
     "1.0.0.1\n",
     kGameLatest,
     kGameLatest,
     Launcher::Current,
     false,
     {LocalVersion("1.0.0.1\n"), Play()},
     {},
     true,
     false},
    {"the editor",
     "1.0.0.0",
     kGameInstalled,
     kGameLatest,
     Launcher::Changed,
     true,
     {LocalVersion("1.0.0.0"), Ready(kGameTotal), "download", Play()},
     {"launcher_update game 1.0.0.0 1.0.0.1 $game"},
     false,
     false},
    {"launcher files that add up to zero",
     kLatestGame,
     kGameLatest,
     kGameLatest,
     Launcher::ZeroSized,
     false,
     {LocalVersion("1.0.0.1"), Play()},
     {},
     true,
     false},
    {"game files that add up to less than zero",
     "1.0.0.0",
     kGameInstalled,
     WithSizes(kGameLatest, -5),
     Launcher::Current,
     false,
     {LocalVersion("1.0.0.0"), Play()},
     {},
     true,
     false},
    {"a remote manifest that lists the player's saved game",
     "1.0.0.0",
     kGameInstalled,
     WithSavedGame(kGameLatest),
     Launcher::Current,
     false,
     {LocalVersion("1.0.0.0"), Ready(kGameTotal), "download", Play()},
     {"launcher_update game 1.0.0.0 1.0.0.1 $game"},
     true,
     false},
    {"launcher files to fetch",
     "1.0.0.0",
     kGameInstalled,
     kGameLatest,
     Launcher::Changed,
     false,
     {LocalVersion("1.0.0.0"), Ready(-1), "download"},
     {"launcher_update launcher 1.0.0.0 2.0.0.1 $launcher",
      "launcher_update_complete launcher 1.0.0.0 2.0.0.1 $launcher", "launcher_close 1.0.0.0"},
     false,
     true},
};

// Joins the fixture with the RunCase parameter so each row of kRunCases runs as its own test.
class UpdateRunCases : public UpdateRun, public testing::WithParamInterface<RunCase> {};

TEST_P(UpdateRunCases, PostTheEventsAndFileTheReportsOfTheirEnd) {
  const RunCase& c = GetParam();
  Install(c.installed, c.installedGame);
  Publish(c.latestGame, c.launcher);
  app::IsEditor = c.editor;
  // Moving the modification time an hour back lets the later EXPECT_GT see a rewrite even when the
  // file clock is coarse.
  fs::last_write_time(dir_ / "res/config/version", fs::file_time_type::clock::now() - 1h);
  const auto versionWritten = fs::last_write_time(dir_ / "res/config/version");
  std::optional<bool> reportBeforeReady;
  // Called before each event reaches the page; on ready it waits up to 500 ms for the first report
  // and records whether one came.
  page_->BeforeEvent([&](const std::string& name) {
    if (name == "ready") reportBeforeReady = reports_.WaitForRequests(1, 500ms);
  });

  // A changed launcher updates itself unless the run happens in the editor, where the launcher is
  // left as it is.
  const bool selfUpdate = c.launcher == Launcher::Changed && !c.editor;
  EXPECT_EQ(Run(), selfUpdate ? std::optional<int>(0) : std::nullopt);

  auto fill = [&](std::string text) {
    for (auto [name, value] :
         {std::pair<std::string, std::int64_t>{"$game", kGameTotal}, {"$launcher", launcherTotal_}}) {
      if (auto at = text.find(name); at != text.npos) text.replace(at, name.size(), std::to_string(value));
    }
    return text;
  };
  std::vector<std::string> events, reports;
  for (const std::string& event : c.events) events.push_back(event == Ready(-1) ? Ready(launcherTotal_) : event);
  for (const std::string& report : c.reports) reports.push_back(fill(report));
  EXPECT_THAT(Events(), ElementsAreArray(events));
  EXPECT_THAT(Reports(), ElementsAreArray(reports));
  // Unset when the run posted no ready event, as in the cases without anything to fetch.
  if (reportBeforeReady) {
    EXPECT_EQ(*reportBeforeReady, c.reportBeforeReady);
  }

  EXPECT_EQ(Fetched(NotesPath()), c.notesFetched);
  EXPECT_EQ(dir_.Read("res/view/log.htm"), c.notesFetched ? "notes 2" : "notes 1");
  // The editor never reads the launcher manifest; every other case does, whether or not the
  // launcher changed.
  EXPECT_EQ(Fetched(LauncherFolder() + "/" + kLatestLauncher + "/manifest.json"), !c.editor);
  EXPECT_FALSE(Fetched(LauncherFolder() + "/" + kLatestLauncher + "/res/view/style.css"))
      << "adds nothing: not fetched";
  // Holds in every case, including the one whose remote manifest lists this file.
  EXPECT_EQ(dir_.Read("qrv/WindowsNoEditor/qrv/Saved/SaveGames/slot1.sav"), "the player's saved game");
  // A self-update leaves the game and its version file unchanged and restarts the new launcher.
  if (selfUpdate) {
    // The game is left to the next launcher.
    EXPECT_FALSE(FetchedAnyGameFile());
    EXPECT_EQ(dir_.Read("res/config/version"), c.installed);
    EXPECT_EQ(dir_.Read("QRVLauncher.exe"), LauncherProgram("new"));
    // The restarted launcher runs beside the test, so its log line may appear only after Run
    // returns.
    report_testing::Eventually([&] { return fs::exists(dir_ / "log/starts.txt"); });
    EXPECT_EQ(dir_.Read("log/starts.txt"), "new \n");
  } else {
    // Saved-game entries are skipped because the player's copy, checked above, must win over the
    // published one.
    for (const PublishedFile& file : c.latestGame) {
      if (file.key.find("/Saved/") == std::string::npos) {
        EXPECT_EQ(Installed(file.key), file.content) << file.key;
      }
    }
    // Files missing from the latest manifest are deleted.
    EXPECT_FALSE(fs::exists(dir_ / "qrv/WindowsNoEditor/qrv/Content/Paks/old.pak"));
    EXPECT_EQ(dir_.Read("res/config/version"), kLatestGame);
    EXPECT_GT(fs::last_write_time(dir_ / "res/config/version"), versionWritten) << "written anew";
    // The run updates the in-memory version as well as the file.
    EXPECT_EQ(app::AppVersion.Load(), kLatestGame);
    EXPECT_EQ(dir_.Read("QRVLauncher.exe"), LauncherProgram("old"));
    EXPECT_FALSE(fs::exists(dir_ / "log/starts.txt"));
  }
  // The editor message must appear exactly once in editor runs and never otherwise.
  auto messages = Messages();
  EXPECT_EQ(
      std::count(messages.begin(), messages.end(), "INFO: current environment is editor, do not update launcher self."),
      c.editor ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdateRunCases, testing::ValuesIn(kRunCases));

// A process named qrv.exe below the installation stands for a running game.
TEST_F(UpdateRun, AGameThatRunsGetsOnlyItsTipAndNothingElseHappens) {
  Install("1.0.0.0", kGameInstalled);
  Publish(kGameLatest, Launcher::Changed);
  // Kept alive for the whole test so the run finds it in the process list.
  testing_support::NamedProcess game(dir_, "qrv.exe");

  EXPECT_EQ(Run(), std::nullopt);

  EXPECT_THAT(Events(),
              ElementsAre(R"(error-tip {"title":"检查更新失败","description":"游戏正在运行中，请关闭游戏后重试。"})"));
  EXPECT_THAT(Reports(), IsEmpty());
  // The running game stops the run before any manifest is fetched.
  EXPECT_THAT(publisher_.Fetched(), IsEmpty());
  EXPECT_EQ(dir_.Read("res/config/version"), "1.0.0.0");
  for (const PublishedFile& file : kGameInstalled) EXPECT_EQ(Installed(file.key), file.content);
  // Only the check's own lines.
  for (const std::string& message : Messages()) {
    EXPECT_TRUE(message.starts_with("INFO: check if qrv.exe has been launched") ||
                message.starts_with("INFO: qrv.exe has been started") || message.find("qrv.exe ") != message.npos)
        << message;
  }
}

// Without the notes the run ends after the local version, before any game download.
TEST_F(UpdateRun, UpdateNotesThatCannotBeFetchedLeaveTheGameUntouched) {
  Install("1.0.0.0", kGameInstalled);
  Publish(kGameLatest, Launcher::Current, /*notes=*/false);

  EXPECT_EQ(Run(), std::nullopt);

  EXPECT_THAT(Events(), ElementsAre(LocalVersion("1.0.0.0"), kNetworkTip));
  EXPECT_THAT(Reports(), IsEmpty());
  EXPECT_FALSE(FetchedAnyGameFile());
  EXPECT_EQ(dir_.Read("res/view/log.htm"), "notes 1");
  for (const PublishedFile& file : kGameInstalled) EXPECT_EQ(Installed(file.key), file.content);
  EXPECT_EQ(dir_.Read("res/config/version"), "1.0.0.0");
  EXPECT_EQ(app::AppVersion.Load(), "1.0.0.0");
}

// b.pak is listed but not served, so its download cannot succeed.
TEST_F(UpdateRun, AGameFileThatFailsTwiceKeepsTheInstalledVersion) {
  Install("1.0.0.0", kGameInstalled);
  std::vector<PublishedFile> latest = kGameLatest;
  latest[2].served = false;
  Publish(latest, Launcher::Current);

  EXPECT_EQ(Run(), std::nullopt);

  std::vector<std::string> events = Events();
  // Only the first two and the last events are fixed; what lies between depends on the failed
  // download.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[0], LocalVersion("1.0.0.0"));
  EXPECT_EQ(events[1], Ready(kGameTotal));
  EXPECT_EQ(events.back(), kNetworkTip);
  EXPECT_THAT(events, Not(Contains(Play())));
  // The start report is filed, but no completion report.
  EXPECT_THAT(Reports(), ElementsAre("launcher_update game 1.0.0.0 1.0.0.1 " + std::to_string(kGameTotal)));
  EXPECT_EQ(dir_.Read("res/config/version"), "1.0.0.0");
  EXPECT_EQ(app::AppVersion.Load(), "1.0.0.0");
}

// Remote manifest keys that would lead out of their folder: the manifest is
// refused whole, and nothing outside the installation is touched.
TEST_F(UpdateRun, KeysLeadingOutOfTheFolderAreRefused) {
  // The file name is derived from the installation folder's name, so a key climbing out of the
  // folder would land next to it, where the checks below look.
  const std::string outside = fs::path(dir_.Path()).filename().string() + "-outside.txt";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"game", "../../" + outside},
      {"game", "WindowsNoEditor/../../escaped.txt"},
      {"launcher", "../" + outside},
  };
  // Each key gets a fresh installation and publication, so one case cannot leave state for the
  // next.
  for (const auto& [product, key] : cases) {
    SCOPED_TRACE(product + " " + key);
    Install("1.0.0.0", kGameInstalled);
    Publish(kGameLatest, Launcher::Current);
    std::vector<PublishedFile> files = product == "game" ? kGameLatest : launcher_;
    files.push_back({.key = key, .content = "from the publisher"});
    // Republishing replaces the manifest Publish just wrote with one that also lists the key.
    publisher_.Publish(product == "game" ? GameFolder() + "/" + kLatestGame : LauncherFolder() + "/" + kLatestLauncher,
                       files);
    // Clears the page so Events shows only this run.
    page_->Clear();

    EXPECT_EQ(Run(), std::nullopt);

    EXPECT_THAT(Events(), ElementsAre(LocalVersion("1.0.0.0"), kNetworkTip));
    EXPECT_FALSE(fs::exists(dir_.Path().parent_path() / outside));
    EXPECT_FALSE(fs::exists(dir_ / outside));
    EXPECT_FALSE(fs::exists(dir_ / "escaped.txt"));
    EXPECT_FALSE(FetchedAnyGameFile());
    EXPECT_EQ(dir_.Read("res/config/version"), "1.0.0.0");
  }
}

// A hostile or sloppy manifest, run through whole updates as successive
// starts would run them, until one ends without a restart: the player's saved
// game and configuration and the version file stay as they were, and the
// launcher restarts at most once.
enum class Entry {
  Hostile,                    // a new entry at the key, served with bytes of the publisher's choice
  SameFileUpperCaseDigest,    // the published file at the key, its digest written in upper case
  NewLauncherUpperCaseDigest  // a new QRVLauncher.exe, its digest written in upper case
};

// One manifest entry to add or alter, and how the run must answer it.
struct ManifestCase {
  std::string name;
  bool game;  // in the game's manifest, else in the launcher's
  std::string key;
  Entry entry;
  bool refused;  // the manifest is refused whole: every run ends with the network tip
  // How many consecutive runs return a value, i.e. end by restarting the launcher.
  int restarts;
};

std::ostream& operator<<(std::ostream& out, const ManifestCase& c) { return out << c.name; }

constexpr char kHostileBytes[] = "bytes the publisher should never have sent";

const ManifestCase kManifestCases[] = {
    {"dot part over the saved game", true, "WindowsNoEditor/./qrv/Saved/SaveGames/slot1.sav", Entry::Hostile, true, 0},
    {"doubled separator over the saved game", true, "WindowsNoEditor//qrv/Saved/SaveGames/slot1.sav", Entry::Hostile,
     true, 0},
    {"leading dot over the saved game", true, "./WindowsNoEditor/qrv/Saved/SaveGames/slot1.sav", Entry::Hostile, true,
     0},
    {"backslashes over the saved game", true, "WindowsNoEditor\\qrv\\Saved\\SaveGames\\slot1.sav", Entry::Hostile,
     false, 0},
    {"upper-case digest of an unchanged game file", true, "WindowsNoEditor/qrv/Content/Paks/a.pak",
     Entry::SameFileUpperCaseDigest, false, 0},
    {"leading dot over conf.json", false, "./res/config/conf.json", Entry::Hostile, true, 0},
    {"doubled separator over the version file", false, "res//config/version", Entry::Hostile, true, 0},
    {"leading dot on a new page file", false, "./res/view/extra.txt", Entry::Hostile, true, 0},
    {"backslashes over conf.json", false, "res\\config\\conf.json", Entry::Hostile, false, 0},
    {"a file in res/temp", false, "res/temp/x", Entry::Hostile, false, 0},
    {"a file in res\\temp", false, "res\\temp\\x", Entry::Hostile, false, 0},
    {"the manifest copy", false, "res/config/manifest.json", Entry::Hostile, false, 0},
    {"upper-case digest of the unchanged launcher", false, "QRVLauncher.exe", Entry::SameFileUpperCaseDigest, false,
     0},
    {"upper-case digest of a new launcher", false, "QRVLauncher.exe", Entry::NewLauncherUpperCaseDigest, false, 1},
};

class HostileManifests : public UpdateRun, public testing::WithParamInterface<ManifestCase> {
 protected:
  // The cast to unsigned char keeps std::toupper defined for bytes above 127.
  static std::string UpperCase(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }

  // Every file below the installation that holds the hostile bytes.
  std::vector<std::string> FilesWithHostileBytes() const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.Path())) {
      if (entry.is_regular_file() && testing_support::ReadFile(entry.path()) == kHostileBytes) {
        found.push_back(entry.path().string());
      }
    }
    return found;
  }
};

TEST_P(HostileManifests, LeaveThePlayersFilesAsTheyAreAndRestartAtMostOnce) {
  const ManifestCase& c = GetParam();
  Install(kLatestGame, kGameLatest);
  // Written so the test can check the run leaves this configuration byte for byte as it was.
  const std::string conf = R"({"apiserver": "http://127.0.0.1:1", "branch": "windows_zelk", "isEditor": false})";
  dir_.Write("res/config/conf.json", conf);
  Publish(kGameLatest, Launcher::Current);
  std::vector<PublishedFile> files = c.game ? kGameLatest : launcher_;
  const std::string folder = c.game ? GameFolder() + "/" + kLatestGame : LauncherFolder() + "/" + kLatestLauncher;
  // Adds the new entry with its own content; the else branch instead rewrites the digest of a file
  // already listed.
  if (c.entry == Entry::Hostile) {
    files.push_back({.key = c.key, .content = kHostileBytes});
    // Served also where a path-normalising client would ask for it.
    std::string served = folder + "/" + c.key;
    // Slashes replace backslashes and lexically_normal drops "." parts and doubled separators, so
    // "WindowsNoEditor/./qrv/..." is also served at "WindowsNoEditor/qrv/...".
    std::replace(served.begin(), served.end(), '\\', '/');
    publisher_.Put(fs::path(served).lexically_normal().string(), kHostileBytes);
  } else {
    auto file = std::find_if(files.begin(), files.end(), [&](const PublishedFile& f) { return f.key == c.key; });
    // The key must name a file already in the list, or there is no digest to alter.
    ASSERT_NE(file, files.end());
    if (c.entry == Entry::NewLauncherUpperCaseDigest) file->content = LauncherProgram("new");
    // The digest stays correct for the content and differs only in letter case.
    file->md5 = UpperCase(crypto_utils::Md5Hex(file->content));
  }
  publisher_.Publish(folder, files);

  // Runs at most four starts in a row; each run that returns a value counts as a restart, and the
  // first that returns nullopt ends the loop.
  int restarts = 0;
  std::size_t fetchedBefore = 0;
  for (int start = 0; start < 4; ++start) {
    fs::remove_all(dir_ / "res/temp");  // as every start does
    page_->Clear();
    // Records how much the fetch log held before each start, so only the last run's fetches are
    // checked below.
    fetchedBefore = publisher_.Fetched().size();
    if (!Run()) break;
    ++restarts;
  }

  EXPECT_EQ(restarts, c.restarts);
  // Only the last run's events remain, because the page is cleared before each start.
  EXPECT_THAT(Events(), ElementsAre(LocalVersion(kLatestGame), c.refused ? std::string(kNetworkTip) : Play()))
      << "the run after the last restart";
  const std::vector<std::string> fetched = publisher_.Fetched();
  for (std::size_t at = fetchedBefore; at < fetched.size(); ++at) {
    EXPECT_TRUE(fetched[at].ends_with("/manifest.json")) << "nothing but the manifests to fetch: " << fetched[at];
  }
  EXPECT_EQ(dir_.Read("qrv/WindowsNoEditor/qrv/Saved/SaveGames/slot1.sav"), "the player's saved game");
  EXPECT_EQ(dir_.Read("res/config/conf.json"), conf);
  EXPECT_EQ(dir_.Read("res/config/version"), kLatestGame);
  EXPECT_THAT(FilesWithHostileBytes(), IsEmpty());
  // Only the new-launcher case restarts, and exactly once; every other case must leave the old
  // launcher in place and never start it.
  if (c.restarts > 0) {
    EXPECT_TRUE(report_testing::Eventually([&] { return fs::exists(dir_ / "log/starts.txt"); }));
    EXPECT_EQ(dir_.Read("log/starts.txt"), "new \n");
    EXPECT_EQ(dir_.Read("QRVLauncher.exe"), LauncherProgram("new"));
  } else {
    EXPECT_FALSE(fs::exists(dir_ / "log/starts.txt"));
    EXPECT_EQ(dir_.Read("QRVLauncher.exe"), LauncherProgram("old"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileManifests, testing::ValuesIn(kManifestCases));

// Step 7 of the window: initUI starts the real run, whose events reach the
// page while the window's loop runs; the page closes the window at "play".
TEST_F(UpdateRun, TheWindowRunsTheUpdateBesideItsLoop) {
  Install(kLatestGame, kGameLatest);
  Publish(kGameLatest, Launcher::Current);
  // A fresh engine lets the page close the real window; closing it at play ends the loop so initUI
  // returns.
  auto engine = page_->FreshEngine();
  page_->BeforeEvent([engine](const std::string& name) {
    if (name == "play") engine->CloseWindow();
  });

  // Runs the window's startup, which starts the update; the test then checks that the run's events
  // reached the page.
  app::initUI();

  EXPECT_THAT(Events(), ElementsAre(LocalVersion(kLatestGame), Play()));
}

}  // namespace
