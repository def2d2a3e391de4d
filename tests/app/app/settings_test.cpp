/*
 * Exercises the startup steps that fill the app's global settings. loadVersionFile reads
 * res/config/version into AppVersion, and loadConfig decodes res/config/conf.json over the
 * compiled-in values. completeDownloadBases then derives the launcher and qrv base URLs from the
 * branch. The steps share the app globals and the log kept by InFolder, and SetUp puts both back
 * into a known state before each test. A last test checks that SharedText never returns a torn
 * value while another thread stores into it.
 */
#include "app/app/settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/in_folder.h"
#include "support/log_lines.h"

namespace {

using testing_support::InFolder;
using testing_support::IsWholeOrCut;

// Each test starts from the compiled-in values, as a fresh process would.
class StartupSteps : public InFolder {
 protected:
  // The globals outlive each test, so they are set to known compiled-in values and initAppGlobals
  // runs again. After that call the bases have the bare /launcher and /qrv forms seen later.
  void SetUp() override {
    InFolder::SetUp();
    app::APIServerBaseURL = "http://compiled.example";
    app::AppBranch = "windows_zelk";
    app::IsEditor = false;
    app::AppVersion.Store("0.0.0.0");
    app::initAppGlobals();
  }
};

// With no files present, every step succeeds, the values stay and nothing is logged. The branch
// windows_zelk names the launcher base directly, while its qrv base is windows_union.
TEST_F(StartupSteps, NoConfigFolderKeepsCompiledInValues) {
  app::loadVersionFile();
  EXPECT_TRUE(app::loadConfig());
  EXPECT_TRUE(app::completeDownloadBases());
  EXPECT_EQ(app::AppVersion.Load(), "0.0.0.0");
  EXPECT_EQ(app::AppBranch, "windows_zelk");
  EXPECT_EQ(app::LauncherOSSBaseURL, app::OSSBaseURL + "/launcher/windows_zelk");
  EXPECT_EQ(app::QrvOSSBaseURL, app::OSSBaseURL + "/qrv/windows_union");
  EXPECT_TRUE(Messages().empty());
}

TEST_F(StartupSteps, VersionFileIsKeptByteForByte) {
  // A trailing newline, an empty file, a byte-order mark with a NUL and CRLF, and 3 MiB of digits
  // all come back unchanged, with no trimming or decoding.
  const std::string contents[] = {"1.2.3.4\n", "", std::string("\xEF\xBB\xBF 1.0\0x\r\n", 10),
                                  std::string(3 << 20, '7')};
  for (const std::string& content : contents) {
    dir_.Write("res/config/version", content);
    app::loadVersionFile();
    EXPECT_TRUE(app::AppVersion.Load() == content);
    // The log shows it as far as a line may hold it.
    const std::string full = "INFO: App read version: " + content;
    // One trailing newline is dropped from the expected log line. A very long version may appear
    // cut short, which IsWholeOrCut accepts.
    EXPECT_TRUE(IsWholeOrCut(Messages().back(), full.ends_with('\n') ? full.substr(0, full.size() - 1) : full));
  }
}

// A folder in a file's place opens but cannot be read: that is not reported,
// and what was read before it (nothing) is what counts.
TEST_F(StartupSteps, FilesThatCannotBeReadCountAsEmpty) {
  std::filesystem::create_directories(dir_ / "res/config/version");
  std::filesystem::create_directories(dir_ / "res/config/conf.json");
  app::loadVersionFile();
  EXPECT_EQ(app::AppVersion.Load(), "");
  // The unreadable conf.json counts as empty content, which fails to decode. So loadConfig returns
  // false and logs an ERROR line, while the version file only yields an empty version.
  EXPECT_FALSE(app::loadConfig());
  EXPECT_EQ(app::AppBranch, "windows_zelk");
  ASSERT_EQ(Messages().size(), 2u);
  EXPECT_EQ(Messages()[0], "INFO: App read version: ");
  EXPECT_EQ(Messages()[1].rfind("ERROR: App read conf.json error: ", 0), 0u) << Messages()[1];
}

TEST_F(StartupSteps, GoodConfig) {
  // The unknown extra member does not stop decoding. windows_dev gives the same name to both the
  // launcher and qrv bases.
  dir_.Write("res/config/conf.json",
             R"({"apiserver":"http://api.example","branch":"windows_dev","isEditor":true,"extra":1})");
  EXPECT_TRUE(app::loadConfig());
  EXPECT_TRUE(app::completeDownloadBases());
  EXPECT_EQ(app::APIServerBaseURL, "http://api.example");
  EXPECT_TRUE(app::IsEditor);
  EXPECT_EQ(app::LauncherOSSBaseURL, app::OSSBaseURL + "/launcher/windows_dev");
  EXPECT_EQ(app::QrvOSSBaseURL, app::OSSBaseURL + "/qrv/windows_dev");
  EXPECT_EQ(Messages(), (std::vector<std::string>{"INFO: App APIServer: http://api.example",
                                                  "INFO: App branch: windows_dev"}));
}

// A member missing from a file that decodes resets its global to empty or false rather than
// keeping the compiled-in value. windows_prod, like windows_zelk, maps its qrv base to
// windows_union.
TEST_F(StartupSteps, MissingMembersGiveEmptyValuesNotCompiledInOnes) {
  dir_.Write("res/config/conf.json", R"({"Branch":"windows_prod"})");
  EXPECT_TRUE(app::loadConfig());
  EXPECT_TRUE(app::completeDownloadBases());
  EXPECT_EQ(app::APIServerBaseURL, "");
  EXPECT_FALSE(app::IsEditor);
  EXPECT_EQ(app::QrvOSSBaseURL, app::OSSBaseURL + "/qrv/windows_union");
}

TEST_F(StartupSteps, UndecodableConfigKeepsEverything) {
  // A single wrongly typed member fails the whole decode, so even the valid branch beside it is
  // not applied. A byte-order mark and empty content fail the same way.
  for (const char* content : {R"({"isEditor":"true","branch":"windows_dev"})", "\xEF\xBB\xBF{}", ""}) {
    SCOPED_TRACE(content);
    dir_.Write("res/config/conf.json", content);
    EXPECT_FALSE(app::loadConfig());
    EXPECT_EQ(app::APIServerBaseURL, "http://compiled.example");
    EXPECT_EQ(app::AppBranch, "windows_zelk");
    EXPECT_EQ(Messages().back().rfind("ERROR: App read conf.json error: ", 0), 0u) << Messages().back();
  }
  // completeDownloadBases is never called here, so both bases keep their bare forms without a
  // branch.
  EXPECT_EQ(app::LauncherOSSBaseURL, app::OSSBaseURL + "/launcher");
  EXPECT_EQ(app::QrvOSSBaseURL, app::OSSBaseURL + "/qrv");
}

TEST_F(StartupSteps, BranchWithoutRowStopsTheBases) {
  // These contents leave the branch empty or set it to windows_union, none of which has a row.
  // completeDownloadBases then returns false and the qrv base stays bare.
  for (const char* content : {"{}", "null", R"({"branch":"windows_union"})", R"({"branch":null})"}) {
    SCOPED_TRACE(content);
    // Each round starts from freshly initialised globals, so a base left by the round before
    // cannot hide a failure.
    app::initAppGlobals();
    dir_.Write("res/config/conf.json", content);
    EXPECT_TRUE(app::loadConfig());
    EXPECT_FALSE(app::completeDownloadBases());
    EXPECT_EQ(app::QrvOSSBaseURL, app::OSSBaseURL + "/qrv");
  }
}

// A writer stores a short text and a 4096-byte text in turn 20,000 times while this thread keeps
// loading. Any value other than the three whole texts would be a torn read.
TEST(AppVersion, ReadsSeeWholeTexts) {
  app::SharedText version("0.0.0.0");
  const std::string longer(4096, '9');
  std::atomic<bool> stop = false;
  std::thread writer([&] {
    for (int i = 0; i < 20000; ++i) version.Store(i % 2 ? longer : "1.2.3.4");
    stop = true;
  });
  while (!stop) {
    std::string seen = version.Load();
    ASSERT_TRUE(seen == "0.0.0.0" || seen == "1.2.3.4" || seen == longer);
  }
  writer.join();
}

}  // namespace
