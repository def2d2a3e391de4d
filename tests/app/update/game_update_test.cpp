/*
 * Tests app::updateGame against a fixture publisher that serves the files of a new game version.
 * The run deletes local files that the remote manifest drops and sweeps empty files and folders.
 * It then fetches only new or changed files, writes the version file and AppVersion, and sends
 * "download" and "play" events to the page, in that order. Other cases cover a file that fails
 * both attempts, a body larger than its manifest size, and a version file that cannot be written.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <ostream>

#include "app/app/settings.h"
#include "app/app/update.h"
#include "support/update_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;
using testing::UnorderedElementsAreArray;
using testing_support::ManifestOf;
using testing_support::PublishedFile;

constexpr char kNewVersion[] = "1.0.0.1";

class GameUpdate : public testing_support::UpdateFixture {
 protected:
  // Installs the files below ./qrv and gives their manifest, as the game
  // query would build it.
  file_utils::Manifest Install(const std::vector<PublishedFile>& files) {
    // Files go under ./qrv with their key as path.
    for (const PublishedFile& file : files) dir_.Write("qrv/" + file.key, file.content);
    return ManifestOf(files);
  }

  base::Error Update(const file_utils::Manifest& local, const std::vector<PublishedFile>& remote,
                     std::int64_t totalBytes) {
    // The files are published under the game folder and version; the update runs on the fixture's
    // update thread, and its error comes back.
    publisher_.Publish(GameFolder() + "/" + kNewVersion, remote);
    base::Error result;
    OnUpdateThread([&] { result = app::updateGame(local, ManifestOf(remote), kNewVersion, totalBytes); });
    return result;
  }

  std::string Fetched(const std::string& key) { return GameFolder() + "/" + kNewVersion + "/" + key; }

  // The play event sends both versions equal to the new one.
  static std::string Play() { return R"(play {"localVersion":"1.0.0.1","remoteVersion":"1.0.0.1"})"; }
};

// The installed game and what the publisher lists for the new version.
const std::vector<PublishedFile> kInstalled = {
    {.key = "WindowsNoEditor/qrv.exe", .content = "#!/bin/sh\necho old game\n"},
    {.key = "WindowsNoEditor/qrv/Content/Paks/a.pak", .content = "unchanged pak"},
    {.key = "WindowsNoEditor/qrv/Content/Movies/intro.mp4", .content = "movie dropped by the new version"},
};
// Against kInstalled: qrv.exe changes, a.pak stays, b.pak and c.dll are new, and intro.mp4 is
// dropped. The backslash key is stored and fetched with slashes.
const std::vector<PublishedFile> kPublished = {
    {.key = "WindowsNoEditor/qrv.exe", .content = "#!/bin/sh\necho new game\n"},
    {.key = "WindowsNoEditor/qrv/Content/Paks/a.pak", .content = "unchanged pak"},
    {.key = "WindowsNoEditor/qrv/Content/Paks/b.pak", .content = std::string(300000, 'b')},
    {.key = "WindowsNoEditor\\Engine\\Binaries\\c.dll", .content = "a key with backslashes"},
};

struct Case {
  std::string name;
  std::vector<PublishedFile> installed;
  std::vector<PublishedFile> published;
  std::optional<std::int64_t> totalBytes;  // none: the sizes of the files to fetch
  std::vector<std::string> fetched;        // keys, as the URL takes them
};

std::ostream& operator<<(std::ostream& out, const Case& c) { return out << c.name; }

// a.pak is unchanged and is not in the list.
const std::vector<std::string> kFetchedKeys = {"WindowsNoEditor/qrv.exe", "WindowsNoEditor/qrv/Content/Paks/b.pak",
                                               "WindowsNoEditor/Engine/Binaries/c.dll"};

// A total of zero or below turns off progress events, but the listed files are still fetched.
const Case kCases[] = {
    {"deleted, new and changed files", kInstalled, kPublished, std::nullopt, kFetchedKeys},
    {"nothing to do", kInstalled, kInstalled, 0, {}},
    {"files whose sizes add up to zero", kInstalled, kPublished, 0, kFetchedKeys},
    {"a negative total", kInstalled, kPublished, -7, kFetchedKeys},
    {"an empty remote manifest", kInstalled, {}, 0, {}},
};

class GameUpdateCases : public GameUpdate, public testing::WithParamInterface<Case> {};

TEST_P(GameUpdateCases, BringTheGameFolderToTheRemoteManifest) {
  const Case& c = GetParam();
  dir_.Write("res/config/version", "1.0.0.0");
  // The saved game is in no manifest and must survive; the empty log file must be swept.
  dir_.Write("qrv/WindowsNoEditor/qrv/Saved/SaveGames/slot1.sav", "the player's saved game");
  dir_.Write("qrv/WindowsNoEditor/qrv/Saved/Logs/empty.log", "");
  file_utils::Manifest local = Install(c.installed);
  std::int64_t plannedBytes = 0;
  // Sums the bytes of the files to fetch: 24 + 300000 + 22 = 300046 for kPublished.
  for (const PublishedFile& file : c.published) {
    std::string path = file.key;
    std::replace(path.begin(), path.end(), '\\', '/');
    if (std::find(c.fetched.begin(), c.fetched.end(), path) != c.fetched.end()) plannedBytes += file.content.size();
  }
  const std::int64_t totalBytes = c.totalBytes.value_or(plannedBytes);
  const std::vector<std::string> watched = {
      "qrv/WindowsNoEditor/qrv/Content/Movies/intro.mp4", "qrv/WindowsNoEditor/qrv/Content/Movies",
      "qrv/WindowsNoEditor/qrv/Saved/Logs/empty.log", "qrv/WindowsNoEditor/qrv/Saved/Logs"};
  // Removals of the watched paths and changes of AppVersion are recorded as steps in the order
  // they happen.
  steps_.Watch(testing_support::Removals(watched));
  steps_.Watch(testing_support::ValueOf("AppVersion", [] { return app::AppVersion.Load(); }));

  EXPECT_FALSE(Update(local, c.published, totalBytes));

  // The deletions and the sweep before the first download, the new version
  // in place before "play".
  const bool progress = totalBytes > 0;
  std::vector<testing::Matcher<const std::string&>> steps;
  for (const std::string& path : watched) {
    // Only paths that are gone are expected, and all removals come before the first fetch.
    if (!fs::exists(dir_ / path)) steps.push_back("removed " + path);
  }
  for (std::size_t i = 0; i < c.fetched.size(); ++i) {
    steps.push_back(testing::StartsWith("fetch " + Fetched("")));
    // Each fetch is followed by a download event only when progress is on.
    if (progress) steps.push_back("event download");
  }
  // AppVersion changes before the play event is sent.
  steps.insert(steps.end(), {"AppVersion 1.0.0.1", "event play"});
  EXPECT_THAT(steps_.Recorded(), testing::ElementsAreArray(steps));

  // Every remote file in place with the remote content; of the local ones
  // only the saved game is left besides them.
  std::vector<std::string> onDisk;
  for (const auto& entry : fs::recursive_directory_iterator(dir_ / "qrv")) {
    if (entry.is_regular_file()) onDisk.push_back(fs::relative(entry.path(), dir_ / "qrv").string());
  }
  std::vector<std::string> expected = {"WindowsNoEditor/qrv/Saved/SaveGames/slot1.sav"};
  for (const PublishedFile& file : c.published) {
    std::string path = file.key;
    std::replace(path.begin(), path.end(), '\\', '/');
    expected.push_back(path);
    EXPECT_EQ(dir_.Read("qrv/" + path), file.content) << path;
  }
  EXPECT_THAT(onDisk, UnorderedElementsAreArray(expected));
  if (std::none_of(c.published.begin(), c.published.end(),
                   [](auto& f) { return f.key.find("Movies") != f.key.npos; })) {
    EXPECT_FALSE(fs::exists(dir_ / "qrv/WindowsNoEditor/qrv/Content/Movies")) << "a folder emptied by the deletions";
  }
  // Logs is in no manifest; it is removed because it is left empty once empty.log is swept.
  EXPECT_FALSE(fs::exists(dir_ / "qrv/WindowsNoEditor/qrv/Saved/Logs")) << "a folder emptied by the sweep";

  // Unchanged files are not fetched again.
  std::vector<std::string> fetched;
  for (const std::string& key : c.fetched) fetched.push_back(Fetched(key));
  EXPECT_THAT(publisher_.Fetched(), UnorderedElementsAreArray(fetched));

  EXPECT_EQ(dir_.Read("res/config/version"), kNewVersion);
  // The version file is written as 0644.
  EXPECT_EQ(fs::status(dir_ / "res/config/version").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(app::AppVersion.Load(), kNewVersion);
  const std::vector<std::string> events =
      progress ? std::vector<std::string>{"download", Play()} : std::vector<std::string>{Play()};
  EXPECT_EQ(Events(), events);
  if (progress) {
    // The counter counts the bytes written, against the planned total.
    EXPECT_EQ(Downloads().back().Find("downloadBytes")->AsFloat(), plannedBytes);
    EXPECT_EQ(Downloads().back().Find("totalBytes")->AsFloat(), totalBytes);
  }
  EXPECT_THAT(Reports(), IsEmpty());

  std::vector<std::string> own;
  for (const std::string& message : Messages()) {
    if (message.find("update game") != std::string::npos || message.find("download files") != std::string::npos ||
        message == "INFO: Download completed" || message == "INFO: Ready to play") {
      own.push_back(message);
    }
  }
  EXPECT_THAT(own, ElementsAre("INFO: start update game...",
                               "INFO: Start download files in manifest, need to download files count:" +
                                   std::to_string(c.fetched.size()),
                               "INFO: Download completed", "INFO: Ready to play"));
}

INSTANTIATE_TEST_SUITE_P(Cases, GameUpdateCases, testing::ValuesIn(kCases));

TEST_F(GameUpdate, AFileThatFailsTwiceStopsBeforeTheVersionChanges) {
  dir_.Write("res/config/version", "1.0.0.0");
  file_utils::Manifest local = Install(kInstalled);
  std::vector<PublishedFile> published = kPublished;
  published[2].served = false;  // b.pak answers 404

  // b.pak is served with 404, so both attempts fail.
  base::Error result = Update(local, published, 300050);

  EXPECT_EQ(result, base::Error("download failed"));
  std::vector<std::string> events = Events();
  ASSERT_FALSE(events.empty());
  // The failure ends with the network error tip and no play event.
  EXPECT_EQ(events.back(),
            R"(error-tip {"title":"网络连接有误","description":"请检查网络连接，再尝试重新启动游戏。"})");
  for (const std::string& event : events) EXPECT_THAT(event, Not(HasSubstr("play")));
  EXPECT_EQ(dir_.Read("res/config/version"), "1.0.0.0");
  EXPECT_EQ(app::AppVersion.Load(), "1.0.0.0");
  auto fetched = publisher_.Fetched();
  // The failing file is fetched exactly twice.
  EXPECT_EQ(std::count(fetched.begin(), fetched.end(), Fetched("WindowsNoEditor/qrv/Content/Paks/b.pak")), 2);
  auto messages = Messages();
  EXPECT_THAT(messages, Not(testing::Contains("INFO: Download completed")));
  EXPECT_THAT(messages, Not(testing::Contains("INFO: Ready to play")));
  // The deletions came first and stay done.
  EXPECT_FALSE(fs::exists(dir_ / "qrv/WindowsNoEditor/qrv/Content/Movies/intro.mp4"));
}

TEST_F(GameUpdate, AVersionFileThatCannotBeWrittenIsLoggedAndTheGameIsStillReady) {
  // A folder at the version file's path makes the write fail; the run logs it and goes on.
  fs::create_directories(dir_ / "res/config/version");  // a folder where the file belongs
  file_utils::Manifest local = Install(kPublished);

  EXPECT_FALSE(Update(local, kPublished, 0));

  auto messages = Messages();
  auto error = std::find_if(messages.begin(), messages.end(), [](const std::string& m) {
    return m.starts_with("ERROR: Launcher: save version failed. error: ");
  });
  ASSERT_NE(error, messages.end());
  EXPECT_THAT(*error, HasSubstr("res/config/version"));
  // The error falls between "Download completed" and "Ready to play".
  EXPECT_EQ(*std::prev(error), "INFO: Download completed");
  EXPECT_EQ(*std::next(error), "INFO: Ready to play");
  EXPECT_EQ(app::AppVersion.Load(), kNewVersion);
  EXPECT_THAT(Events(), ElementsAre(Play()));
}

// A file's body that passes the size its manifest entry gives fails its
// download (both attempts) and leaves it empty; an entry of size 0 or less
// bounds nothing.
TEST_F(GameUpdate, AFilePastItsManifestSizeFailsAndIsLeftEmpty) {
  dir_.Write("res/config/version", "1.0.0.0");
  file_utils::Manifest local = Install(kInstalled);
  std::vector<PublishedFile> published = kPublished;
  // The manifest bounds b.pak to 1000 bytes, but 300000 are served.
  published[2].size = 1000;  // b.pak: 300000 bytes served

  EXPECT_EQ(Update(local, published, 2000), base::Error("download failed"));
  EXPECT_EQ(dir_.Read("qrv/WindowsNoEditor/qrv/Content/Paks/b.pak"), "");
  // The log names the file in its ".\qrv\..." backslash form.
  EXPECT_THAT(Messages(), testing::Contains("ERROR: Launcher: download: .\\qrv\\WindowsNoEditor\\qrv\\Content\\Paks\\b.pak, "
                                            "error: write .\\qrv\\WindowsNoEditor\\qrv\\Content\\Paks\\b.pak: "
                                            "body exceeds 1000 bytes"));
  EXPECT_EQ(Events().back(),
            R"(error-tip {"title":"网络连接有误","description":"请检查网络连接，再尝试重新启动游戏。"})");
  EXPECT_EQ(dir_.Read("res/config/version"), "1.0.0.0");

  // A size of 0 or −1 sets no bound, so the whole 300000 bytes are written; the file is removed so
  // that each round starts without it.
  for (std::int64_t size : {0, -1}) {
    SCOPED_TRACE(size);
    published[2].size = size;
    EXPECT_FALSE(Update(local, published, 0));
    EXPECT_EQ(dir_.Read("qrv/WindowsNoEditor/qrv/Content/Paks/b.pak"), std::string(300000, 'b'));
    fs::remove(dir_ / "qrv/WindowsNoEditor/qrv/Content/Paks/b.pak");
  }
}

}  // namespace
