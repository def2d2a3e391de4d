// The built launcher's whole update run, with its real window, in temporary
// installations against the built publisher: what the page receives, what
// the installation holds afterwards, what was fetched and what was reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

// Before the display headers, whose macros clash with the HTTP library.
#include "app/crypto_utils/md5.h"
#include "e2e/window/on_display.h"
#include "support/alone.h"
#include "support/log_lines.h"
#include "support/named_process.h"
#include "support/page_events.h"
#include "support/publish.h"
#include "support/publisher_process.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing::Contains;
using testing::Not;
using testing_support::ReadFile;
using testing_support::WriteFile;

using Files = std::map<std::string, std::string>;  // '/'-separated path -> content

constexpr char kBranch[] = "windows_prod";
constexpr char kStorage[] = "windows_union";  // where windows_prod keeps its game versions
constexpr char kOld[] = "1.0.0.1";
constexpr char kNew[] = "1.0.0.2";
constexpr char kLauncherVersion[] = "3.1.0.0";
constexpr char kNotes[] = "<p>What is new in 3.1.0.0</p>\n";
constexpr char kSavedGame[] = "WindowsNoEditor/qrv/Saved/SaveGames/slot0.sav";
// Files of the installation that no update writes are dated here beforehand.
const auto kLongAgo = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365 * 5);

std::string filler(std::size_t size, std::uint64_t seed) {
  std::string bytes(size, '\0');
  std::uint64_t state = 0x9e3779b97f4a7c15ULL * (seed + 1);
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state >> 56);
  }
  return bytes;
}

Files oldGame() {
  return {
      {"WindowsNoEditor/qrv.exe", "#!/bin/sh\necho 'Morvenhold 1'\n"},
      {"WindowsNoEditor/Manifest_NonUFSFiles.txt", "unchanged by every update\n"},
      {"WindowsNoEditor/qrv/Config/game.ini", "[game]\nlevel=1\n"},
      {"WindowsNoEditor/qrv/Content/Paks/base.pak", filler(300000, 1)},
      {"WindowsNoEditor/qrv/Content/Paks/old.pak", filler(100000, 2)},
      {"WindowsNoEditor/Engine/Legacy/only.dat", filler(10000, 3)},
  };
}

// Two files deleted (one the last of its folder), one new in a new folder,
// two changed, the rest unchanged.
Files newGame() {
  Files files = oldGame();
  files.erase("WindowsNoEditor/qrv/Content/Paks/old.pak");
  files.erase("WindowsNoEditor/Engine/Legacy/only.dat");
  files["WindowsNoEditor/qrv.exe"] = "#!/bin/sh\necho 'Morvenhold 2'\n";
  files["WindowsNoEditor/qrv/Config/game.ini"] = "[game]\nlevel=2\n";
  files["WindowsNoEditor/qrv/Content/Movies/intro.mp4"] = filler(200000, 4);
  return files;
}

// The new version's one new file, the first it fetches.
const char kNewFile[] = "WindowsNoEditor/qrv/Content/Movies/intro.mp4";

// The files of `to` that `from` lacks or holds otherwise.
std::set<std::string> fetchedFrom(const Files& from, const Files& to) {
  std::set<std::string> fetched;
  for (const auto& [path, content] : to) {
    auto found = from.find(path);
    if (found == from.end() || found->second != content) fetched.insert(path);
  }
  return fetched;
}

std::int64_t sizeOf(const Files& files, const std::set<std::string>& paths) {
  std::int64_t total = 0;
  for (const auto& path : paths) total += static_cast<std::int64_t>(files.at(path).size());
  return total;
}

void writeTree(const fs::path& root, const Files& files) {
  for (const auto& [path, content] : files) {
    fs::create_directories((root / path).parent_path());
    WriteFile(root / path, content);
    if (content.rfind("#!", 0) == 0) fs::permissions(root / path, fs::perms::owner_exec, fs::perm_options::add);
  }
}

// Files (with their content) and folders below `root`, folders ending in '/'.
Files readTree(const fs::path& root) {
  Files tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string path = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory())
      tree[path + "/"] = "";
    else
      tree[path] = ReadFile(entry.path());
  }
  return tree;
}

Files withFolders(const Files& files) {
  Files tree = files;
  for (const auto& [path, content] : files) {
    for (fs::path folder = fs::path(path).parent_path(); !folder.empty(); folder = folder.parent_path()) {
      tree[folder.generic_string() + "/"] = "";
    }
  }
  return tree;
}

enum class Game { kNone, kOld, kOldLessDeleted, kNew };

Files filesOf(Game game) {
  switch (game) {
    case Game::kNone:
      return {};
    case Game::kOld:
      return oldGame();
    case Game::kOldLessDeleted: {
      Files files = oldGame();
      Files latest = newGame();
      std::erase_if(files, [&](const auto& item) { return !latest.count(item.first); });
      return files;
    }
    case Game::kNew:
      return newGame();
  }
  return {};
}

std::string versionOf(Game game) { return game == Game::kNone ? "" : game == Game::kNew ? kNew : kOld; }

enum class Launcher {
  kPublished,
  kOlder,            // its QRVLauncher.exe and res/view/extra.txt differ from the published launcher's
  kOlderExecutable,  // only its QRVLauncher.exe differs
};

struct Case {
  const char* name = "";
  // The installation.
  Game installed = Game::kNone;
  Launcher launcher = Launcher::kPublished;
  bool editor = false;           // conf.json's isEditor
  bool gameRunning = false;      // a process named qrv.exe runs
  bool failingDownload = false;  // the new version's new file is gone from the server after publishing
  bool wrongDigest = false;      // the published launcher manifest gives QRVLauncher.exe another MD5
  // What the page receives, per launcher process: "{game}" and "{launcher}"
  // stand for the byte totals of the game's and the launcher's update.
  std::vector<std::vector<std::string>> pages{};
  // The installation afterwards.
  Game game = Game::kNone;
  bool notes = false;                            // res/view/log.htm holds the update notes
  std::multiset<std::string> launcherFetched{};  // paths below the launcher version's folder
  std::vector<std::string> reports{};
  std::vector<std::string> logHas{};  // a line ending in '*' stands for its beginning
  std::vector<std::string> logLacks{};
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

const char kNetworkTip[] = "error-tip 网络连接有误 请检查网络连接，再尝试重新启动游戏。";

const Case kCases[] = {
    {.name = "FreshInstall",
     .installed = Game::kNone,
     .pages = {{"loaded", "local-version 0.0.0.0", "ready 1.0.0.2 {game}", "download*", "play 1.0.0.2 1.0.0.2"}},
     .game = Game::kNew,
     .notes = true,
     .launcherFetched = {"manifest.json", "versionlog/log.htm"},
     .reports = {"launcher_open", "launcher_update", "launcher_close"},
     .logHas = {"INFO: Start download files in manifest, need to download files count:5", "INFO: Ready to play"}},
    {.name = "UpdateWithDeletedNewAndChangedFiles",
     .installed = Game::kOld,
     .pages = {{"loaded", "local-version 1.0.0.1", "ready 1.0.0.2 {game}", "download*", "play 1.0.0.2 1.0.0.2"}},
     .game = Game::kNew,
     .notes = true,
     .launcherFetched = {"manifest.json", "versionlog/log.htm"},
     .reports = {"launcher_open", "launcher_update", "launcher_close"},
     .logHas = {"INFO: Start download files in manifest, need to download files count:3",
                "INFO: launcher latest version: 3.1.0.0"},
     .logLacks = {"INFO: start update launcher..."}},
    {.name = "SelfUpdateRestartsIntoTheNewLauncherWhichUpdatesTheGame",
     .installed = Game::kOld,
     .launcher = Launcher::kOlder,
     .pages = {{"loaded", "local-version 1.0.0.1", "ready 1.0.0.2 {launcher}", "download*"},
               {"loaded", "local-version 1.0.0.1", "ready 1.0.0.2 {game}", "download*", "play 1.0.0.2 1.0.0.2"}},
     .game = Game::kNew,
     .notes = true,
     .launcherFetched = {"manifest.json", "QRVLauncher.exe", "res/view/extra.txt", "manifest.json",
                         "versionlog/log.htm"},
     .reports = {"launcher_open", "launcher_update", "launcher_update_complete", "launcher_close", "launcher_open",
                 "launcher_update", "launcher_close"},
     .logHas = {"INFO: start update launcher...", "INFO: Launcher has updated, Move oldLauncher and rename newLauncher",
                "INFO: update launcher completed, restart launcher..."}},
    {.name = "EverythingCurrent",
     .installed = Game::kNew,
     .pages = {{"loaded", "local-version 1.0.0.2", "play 1.0.0.2 1.0.0.2"}},
     .game = Game::kNew,
     .launcherFetched = {"manifest.json"},
     .reports = {"launcher_open", "launcher_close"},
     .logHas = {"INFO: Start download files in manifest, need to download files count:0", "INFO: Ready to play"},
     .logLacks = {"INFO: start update launcher..."}},
    {.name = "TheGameRunning",
     .installed = Game::kOld,
     .launcher = Launcher::kOlder,
     .gameRunning = true,
     .pages = {{"loaded", "error-tip 检查更新失败 游戏正在运行中，请关闭游戏后重试。"}},
     .game = Game::kOld,
     .reports = {"launcher_open", "launcher_close"},
     .logLacks = {"INFO: start query game version", "INFO: start update game..."}},
    {.name = "AFileFailingTwiceKeepsTheOldVersion",
     .installed = Game::kOld,
     .failingDownload = true,
     .pages = {{"loaded", "local-version 1.0.0.1", "ready 1.0.0.2 {game}", kNetworkTip}},
     .game = Game::kOldLessDeleted,
     .notes = true,
     .launcherFetched = {"manifest.json", "versionlog/log.htm"},
     .reports = {"launcher_open", "launcher_update", "launcher_close"},
     .logHas = {"INFO: Start download files in manifest, need to download files count:3"},
     .logLacks = {"INFO: Download completed", "INFO: Ready to play"}},
    {.name = "ALauncherNotMatchingItsDigestIsNeverStarted",
     .installed = Game::kOld,
     .launcher = Launcher::kOlderExecutable,
     .wrongDigest = true,
     .pages = {{"loaded", "local-version 1.0.0.1", "ready 1.0.0.2 {launcher}", "download*", kNetworkTip}},
     .game = Game::kOld,
     .launcherFetched = {"manifest.json", "QRVLauncher.exe"},
     .reports = {"launcher_open", "launcher_update", "launcher_close"},
     .logHas = {"WARN: download file complete, but file md5 not match, file: QRVLauncher.exe.temp, *"},
     .logLacks = {"INFO: Launcher has updated, Move oldLauncher and rename newLauncher",
                  "INFO: update launcher completed, restart launcher...", "INFO: start update game..."}},
    {.name = "TheEditorSkipsTheLauncher",
     .installed = Game::kOld,
     .launcher = Launcher::kOlder,
     .editor = true,
     .pages = {{"loaded", "local-version 1.0.0.1", "ready 1.0.0.2 {game}", "download*", "play 1.0.0.2 1.0.0.2"}},
     .game = Game::kNew,
     .reports = {"launcher_open", "launcher_update", "launcher_close"},
     .logHas = {"INFO: current environment is editor, do not update launcher self."},
     .logLacks = {"INFO: start query launcher version"}},
};

// What a test reads of an event: its name and the data that matter.
std::string describe(const page_testing::PageEvent& event) {
  const auto& data = event.data;
  auto text = [&](const char* key) { return data.contains(key) ? data[key].dump() : std::string("<none>"); };
  auto plain = [&](const char* key) {
    return data.contains(key) && data[key].is_string() ? data[key].get<std::string>() : text(key);
  };
  if (event.name == "local-version") return "local-version " + plain("localVersion");
  if (event.name == "ready") return "ready " + plain("remoteVersion") + " " + text("totalBytes");
  if (event.name == "play") return "play " + plain("localVersion") + " " + plain("remoteVersion");
  if (event.name == "error-tip") return "error-tip " + plain("title") + " " + plain("description");
  return event.name == "download" ? "download*" : event.name;
}

// One line per launcher process: what its page received, runs of "download"
// shown once; and the checks every run of "download" events must pass.
std::vector<std::vector<std::string>> pagesOf(const std::vector<page_testing::PageEvent>& events) {
  std::vector<std::vector<std::string>> pages{};
  std::string load;
  double total = 0, done = 0;
  for (const auto& event : events) {
    if (pages.empty() || event.load != load) pages.emplace_back();
    load = event.load;
    std::string line = describe(event);
    if (event.name == "ready") total = event.data.value("totalBytes", -1.0), done = 0;
    if (event.name == "download") {
      EXPECT_EQ(event.data.value("totalBytes", -1.0), total) << event.data;
      EXPECT_GE(event.data.value("downloadBytes", -1.0), done) << event.data;
      EXPECT_LE(event.data.value("downloadBytes", -1.0), total) << event.data;
      EXPECT_TRUE(event.data.contains("speed")) << event.data;
      done = event.data.value("downloadBytes", -1.0);
    }
    if (line == "download*" && !pages.back().empty() && pages.back().back() == line) continue;
    // The last "download" of a run shows every byte.
    if (line != "download*" && !pages.back().empty() && pages.back().back() == "download*" &&
        line.rfind("error-tip", 0) != 0) {
      EXPECT_EQ(done, total) << "before " << line;
    }
    pages.back().push_back(line);
  }
  return pages;
}

class Installation : public testing::Test {
 protected:
  // The launcher counts the launchers and games in the process list, and
  // the built publisher sits on the launcher's fixed port.
  void SetUp() override { SKIP_UNLESS_ALONE(); }

  fs::path Install() const { return dir_ / "install"; }
  fs::path Root() const { return dir_ / "publisher"; }

  std::string BuiltLauncher() const {
    static const std::string binary = ReadFile(LAUNCHER_EXE);
    return binary;
  }
  // A launcher of another build: the same program with a few bytes more,
  // which runs as well.
  std::string OlderLauncher() const { return BuiltLauncher() + std::string("\0older build", 12); }

  void Publish(const std::string& product, const std::string& version, const Files& files) {
    fs::path source = dir_ / "sources" / product / version;
    writeTree(source, files);
    publisher_testing::Version published{product, kBranch, version, source, std::nullopt};
    if (product == "launcher") published.notes = dir_.Write("sources/notes.htm", kNotes);
    auto result = publisher_testing::Publish(Root(), published);
    ASSERT_EQ(result.exitCode, 0) << result.output << result.errorOutput;
  }

  Files PublishedLauncher() const {
    return {{"QRVLauncher.exe", BuiltLauncher()},
            {"res/view/index.htm", page_testing::RecordingPage(events_.Port())},
            {"res/view/extra.txt", "extra of 3.1.0.0\n"}};
  }

  Files InstalledLauncher(const Case& c) const {
    Files launcher = PublishedLauncher();
    if (c.launcher != Launcher::kPublished) launcher["QRVLauncher.exe"] = OlderLauncher();
    if (c.launcher == Launcher::kOlder) launcher["res/view/extra.txt"] = "extra of 3.0.0.0\n";
    return launcher;
  }

  void Lay(const Case& c) {
    writeTree(Install(), InstalledLauncher(c));
    fs::permissions(Install() / "QRVLauncher.exe", fs::perms::owner_all | fs::perms::group_read |
                                                       fs::perms::group_exec | fs::perms::others_read |
                                                       fs::perms::others_exec);
    std::string conf = std::string(R"({"apiserver":"http://127.0.0.1:)") + std::to_string(port_) + R"(","branch":")" +
                       kBranch + "\"" + (c.editor ? R"(,"isEditor":true)" : "") + "}";
    dir_.Write("install/res/config/conf.json", conf);
    fs::create_directories(Install() / "qrv");
    Files game = filesOf(c.installed);
    game[kSavedGame] = "the player's progress";
    writeTree(Install() / "qrv", game);
    if (c.installed != Game::kNone) dir_.Write("install/res/config/version", versionOf(c.installed));
    for (const auto& entry : fs::recursive_directory_iterator(Install() / "qrv")) {
      if (entry.is_regular_file()) fs::last_write_time(entry.path(), kLongAgo);
    }
  }

  // Runs the launcher until the last launcher process has closed; its log.
  std::vector<std::string> RunLauncher() {
    testing_support::ProcessOptions options;
    options.workingDirectory = Install();
    options.timeout = std::chrono::seconds(60);
    auto result = testing_support::RunProcess({(Install() / "QRVLauncher.exe").string()}, options);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitCode, 0) << result.output << result.errorOutput;
    // A launcher started by a self-update may outlive its starter.
    report_testing::Eventually([&] {
      auto log = testing_support::LogFileMessages(Install() / "log/launcher.log");
      return !log.empty() && log.back() == "INFO: Close launcher";
    });
    return testing_support::LogFileMessages(Install() / "log/launcher.log");
  }

  // The game files fetched, by the "Downloading" lines of the log.
  static std::multiset<std::string> Fetched(const std::vector<std::string>& log, const std::string& base) {
    std::multiset<std::string> fetched;
    std::string head = "INFO: Downloading " + base;
    for (const auto& line : log) {
      if (line.rfind(head, 0) == 0 && line.size() > head.size() + 3) {
        fetched.insert(line.substr(head.size(), line.size() - head.size() - 3));
      }
    }
    return fetched;
  }

  std::string Base(const std::string& product, const std::string& version) const {
    std::string folder = product == "qrv" ? std::string("qrv/") + kStorage : std::string("launcher/") + kBranch;
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + folder + "/" + version + "/";
  }

  // The old and the new game and the launcher, published.
  void PublishAll() {
    Publish("qrv", kOld, oldGame());
    Publish("qrv", kNew, newGame());
    Publish("launcher", kLauncherVersion, PublishedLauncher());
  }

  testing_support::TempDir dir_;
  page_testing::EventRecorder events_;
  int port_ = publisher_testing::CompiledInPort();
};

class UpdateRun : public Installation, public testing::WithParamInterface<Case> {};

TEST_P(UpdateRun, ThePageSeesTheRunAndTheInstallationEndsAsPublished) {
  RUN_ON_DISPLAY();
  const Case& c = GetParam();
  if (port_ == 0) GTEST_SKIP() << "this launcher build does not use a local publisher";

  PublishAll();
  if (c.failingDownload) {
    ASSERT_TRUE(fs::remove(Root() / "qrv" / kStorage / kNew / kNewFile));
  }
  if (c.wrongDigest) {
    fs::path manifest = Root() / "launcher" / kBranch / kLauncherVersion / "manifest.json";
    std::string text = ReadFile(manifest);
    std::string digest = crypto_utils::Md5Hex(BuiltLauncher());
    ASSERT_NE(text.find(digest), std::string::npos) << text;
    text.replace(text.find(digest), digest.size(), crypto_utils::Md5Hex("another build"));
    WriteFile(manifest, text);
  }
  Lay(c);
  std::optional<testing_support::NamedProcess> game;
  if (c.gameRunning) game.emplace(dir_, "qrv.exe");
  testing_support::PublisherProcess server(Root(), {"--port", std::to_string(port_)});

  auto log = RunLauncher();
  std::string all;
  for (const auto& line : log) all += line + "\n";
  SCOPED_TRACE("launcher log:\n" + all);

  // What the page received, per launcher process.
  Files installedGame = filesOf(c.installed);
  std::set<std::string> fetchedGame = fetchedFrom(installedGame, newGame());
  std::int64_t launcherTotal = sizeOf(PublishedLauncher(), fetchedFrom(InstalledLauncher(c), PublishedLauncher()));
  auto expectedPages = c.pages;
  for (auto& page : expectedPages) {
    for (auto& line : page) {
      line = std::regex_replace(line, std::regex("\\{game\\}"), std::to_string(sizeOf(newGame(), fetchedGame)));
      line = std::regex_replace(line, std::regex("\\{launcher\\}"), std::to_string(launcherTotal));
    }
  }
  EXPECT_EQ(pagesOf(events_.Events()), expectedPages);

  // Each launcher process started and logged; one closed its window.
  EXPECT_EQ(std::count(log.begin(), log.end(), "INFO: Start launcher"), static_cast<long>(c.pages.size()));
  EXPECT_EQ(std::count(log.begin(), log.end(), "INFO: Close launcher"), 1);
  for (const auto& line : c.logHas) {
    if (line.ends_with('*'))
      EXPECT_THAT(log, Contains(testing::StartsWith(line.substr(0, line.size() - 1))));
    else
      EXPECT_THAT(log, Contains(line));
  }
  for (const auto& line : c.logLacks) EXPECT_THAT(log, Not(Contains(line)));
  for (const auto& line : log) EXPECT_NE(line.rfind("WARN: post event failed", 0), 0u) << line;

  // Fetched: the game's manifest and its new and changed files, each once,
  // nothing else of the game; the launcher's files only by a self-update.
  std::multiset<std::string> expectedGame;
  if (!c.gameRunning) {
    for (std::size_t process = 0; process < c.pages.size(); ++process) expectedGame.insert("manifest.json");
  }
  if (c.game != Game::kOld) expectedGame.insert(fetchedGame.begin(), fetchedGame.end());
  if (c.failingDownload) expectedGame = {"manifest.json", kNewFile, kNewFile};  // new files come first
  EXPECT_EQ(Fetched(log, Base("qrv", kNew)), expectedGame);
  EXPECT_EQ(Fetched(log, Base("launcher", kLauncherVersion)), c.launcherFetched);

  // A self-update swaps and restarts without closing; the next launcher
  // starts after that.
  bool selfUpdated = c.pages.size() > 1;
  if (selfUpdated) {
    auto restart = std::find(log.begin(), log.end(), "INFO: update launcher completed, restart launcher...");
    auto second = std::find(restart, log.end(), "INFO: Start launcher");
    EXPECT_NE(second, log.end());
    EXPECT_EQ(std::find(log.begin(), second, "INFO: Close launcher"), second);
  }

  // The game folder: exactly the expected files, no emptied folder left, the
  // player's saved data as it was, files not fetched not written.
  Files expectedTree = filesOf(c.game);
  expectedTree[kSavedGame] = "the player's progress";
  Files expectedFolders = withFolders(expectedTree);
  // The failed download made its folder before it asked.
  if (c.failingDownload) expectedFolders[fs::path(kNewFile).parent_path().generic_string() + "/"] = "";
  EXPECT_EQ(readTree(Install() / "qrv"), expectedFolders);
  for (const auto& [path, content] : expectedTree) {
    if (expectedGame.count(path) || !fs::exists(Install() / "qrv" / path)) continue;
    EXPECT_EQ(fs::last_write_time(Install() / "qrv" / path), kLongAgo) << path << " was written";
  }
  // A fetched script stays runnable.
  EXPECT_NE(fs::status(Install() / "qrv/WindowsNoEditor/qrv.exe").permissions() & fs::perms::owner_exec,
            fs::perms::none);
  std::string version = versionOf(c.game == Game::kOldLessDeleted ? c.installed : c.game);
  EXPECT_EQ(fs::exists(Install() / "res/config/version") ? dir_.Read("install/res/config/version") : "", version);
  struct stat versionFile {};
  if (::stat((Install() / "res/config/version").c_str(), &versionFile) == 0 && c.game == Game::kNew) {
    EXPECT_EQ(versionFile.st_mode & 07777, 0644u);
  }

  // The launcher's own folder.
  Files launcher = selfUpdated ? PublishedLauncher() : InstalledLauncher(c);
  EXPECT_TRUE(ReadFile(Install() / "QRVLauncher.exe") == launcher["QRVLauncher.exe"]);
  EXPECT_EQ(fs::status(Install() / "QRVLauncher.exe").permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
  EXPECT_EQ(dir_.Read("install/res/view/extra.txt"), launcher["res/view/extra.txt"]);
  EXPECT_FALSE(fs::exists(Install() / "QRVLauncher.exe.temp"));
  // The replaced launcher went to res/temp, which the next start removed.
  EXPECT_FALSE(fs::exists(Install() / "res/temp"));
  EXPECT_FALSE(fs::exists(Install() / "res/config/manifest.json"));
  EXPECT_EQ(fs::exists(Install() / "res/view/log.htm") ? dir_.Read("install/res/view/log.htm") : "<none>",
            c.notes ? kNotes : "<none>");

  // The reports the publisher received. The self-update's update-complete
  // report is not waited for: it may still be on its way when that process
  // ends, and is then lost.
  auto reports = publisher_testing::ReportEvents(server.Output());
  std::multiset<std::string> received(reports.begin(), reports.end()), expected(c.reports.begin(), c.reports.end());
  if (!received.count("launcher_update_complete")) expected.erase("launcher_update_complete");
  EXPECT_EQ(received, expected);
  EXPECT_EQ(reports.empty() ? "" : reports.back(), "launcher_close");
}

INSTANTIATE_TEST_SUITE_P(Installations, UpdateRun, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The player closes the window while a file downloads: the process ends
// under the download, and the next start finishes the update.
TEST_F(Installation, AWindowClosedDuringADownloadIsFinishedByTheNextStart) {
  RUN_ON_DISPLAY();
  if (port_ == 0) GTEST_SKIP() << "this launcher build does not use a local publisher";
  PublishAll();
  Lay({.installed = Game::kOld});
  std::set<std::string> fetched = fetchedFrom(oldGame(), newGame());
  std::string ready = "ready 1.0.0.2 " + std::to_string(sizeOf(newGame(), fetched));
  {
    // Slow enough that the first progress event comes during the first file.
    testing_support::PublisherProcess slow(Root(), {"--port", std::to_string(port_), "--rate", "100000"});
    events_.CloseOn({"download", "play", "error-tip"});
    RunLauncher();
  }
  EXPECT_EQ(pagesOf(events_.Events()),
            (std::vector<std::vector<std::string>>{{"loaded", "local-version 1.0.0.1", ready, "download*"}}));
  EXPECT_EQ(dir_.Read("install/res/config/version"), kOld);
  // The deletions were done, the first new file was cut off.
  EXPECT_FALSE(fs::exists(Install() / "qrv/WindowsNoEditor/Engine"));
  fs::path cut = Install() / "qrv" / kNewFile;
  EXPECT_LT(fs::exists(cut) ? fs::file_size(cut) : 0, newGame().at(kNewFile).size());

  testing_support::PublisherProcess server(Root(), {"--port", std::to_string(port_)});
  events_.CloseOn({"play", "error-tip"});
  RunLauncher();
  auto pages = pagesOf(events_.Events());
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1],
            (std::vector<std::string>{"loaded", "local-version 1.0.0.1", ready, "download*", "play 1.0.0.2 1.0.0.2"}));
  Files expected = newGame();
  expected[kSavedGame] = "the player's progress";
  EXPECT_EQ(readTree(Install() / "qrv"), withFolders(expected));
  EXPECT_EQ(dir_.Read("install/res/config/version"), kNew);
}

}  // namespace
