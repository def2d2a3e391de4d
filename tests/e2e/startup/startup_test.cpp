// The built launcher started in temporary installation folders.
#include <algorithm>
#include <filesystem>
#include <regex>
#include <gtest/gtest.h>

#include "support/alone.h"
#include "support/log_lines.h"
#include "support/named_process.h"
#include "support/report_server.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace testing_support;

namespace {

using Lines = std::vector<std::string>;

// What the launcher logs and returns once start-up has handed over to the
// window: these runs have no display, so the UI engine cannot be loaded; the
// launcher says so on standard error and ends with -1, logging nothing more.
const Lines kWindowLines = {};
// How an exit with -1 reaches the parent: only the low 8 bits of the status are kept.
constexpr int kWindowExitCode = 255;

class Launcher : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_UNLESS_ALONE();
    // The build's report server, so that reports succeed without a line of their own.
    int port = report_testing::CompiledInReportPort();
    if (port == 0) GTEST_SKIP() << "the build's report server is not on this machine";
    // Built only after the skip checks, and kept for the whole test so that the launcher's reports
    // are answered.
    reports_.emplace(port);
  }

  ProcessResult Run() const {
    ProcessOptions options;
    options.workingDirectory = dir_.Path();
    // Without a display the UI engine cannot load, so each run ends where start-up hands over to
    // the window.
    options.removeEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
    // Fixed user and domain, so the opening line ends in User:player@HOME as ExpectOpening
    // requires.
    options.extraEnvironment = {{"USERNAME", "player"}, {"USERDOMAIN", "HOME"}};
    return RunProcess({LAUNCHER_EXE}, options);
  }

  Lines Messages() const { return LogFileMessages(dir_ / "log/launcher.log"); }

  // The lines every start logs first, before the version and the configuration.
  static void ExpectOpening(const Lines& lines) {
    // An ASSERT inside this helper returns only from the helper, so the calling test goes on after
    // a failure here.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "INFO: Start launcher");
    // The CPU count must be a positive number without a leading zero.
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(INFO: OS:linux, OS Version:\d+\.\d+\(\d+\), CPU:Num:[1-9]\d* Arch:amd64, User:player@HOME)")))
        << lines[1];
  }

  static Lines Concat(Lines head, const Lines& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  }

  static Lines Tail(const Lines& lines, std::size_t from) {
    // Example: with 4 lines, Tail(lines, 2) gives the last two; a `from` of 4 or more gives an
    // empty list instead of an out-of-range iterator.
    return from <= lines.size() ? Lines(lines.begin() + static_cast<long>(from), lines.end()) : Lines{};
  }

  TempDir dir_;
  std::optional<report_testing::ReportServer> reports_;
};

TEST_F(Launcher, EmptyFolder) {
  ProcessResult result = Run();
  EXPECT_EQ(result.exitCode, kWindowExitCode);
  Lines lines = Messages();
  ExpectOpening(lines);
  // With no version or configuration file, nothing is logged between the opening and the instance
  // check.
  EXPECT_EQ(Tail(lines, 2), Concat({"INFO: check if QRVLauncher.exe has been launched"}, kWindowLines));
  // Standard output carries the same lines as the file.
  EXPECT_EQ(LogMessages(result.output), lines);
}

TEST_F(Launcher, GoodConfigurationAndVersion) {
  dir_.Write("res/config/version", "1.2.3.4\n");
  // The unknown "other" key is accepted, and isEditor as a JSON boolean decodes.
  dir_.Write("res/config/conf.json",
             R"({"apiserver":"http://api.example","branch":"windows_dev","isEditor":true,"other":[1]})");
  ProcessResult result = Run();
  EXPECT_EQ(result.exitCode, kWindowExitCode);
  Lines lines = Messages();
  ExpectOpening(lines);
  EXPECT_EQ(Tail(lines, 2), Concat({"INFO: App read version: 1.2.3.4", "INFO: App APIServer: http://api.example",
                                    "INFO: App branch: windows_dev",
                                    "INFO: check if QRVLauncher.exe has been launched"},
                                   kWindowLines));
}

TEST_F(Launcher, UndecodableConfigurationStillOpensTheWindow) {
  // isEditor as a string fails decoding: one error line, then start-up goes on without version,
  // API server or branch lines.
  dir_.Write("res/config/conf.json", R"({"branch":"windows_dev","isEditor":"true"})");
  ProcessResult result = Run();
  EXPECT_EQ(result.exitCode, kWindowExitCode);
  Lines lines = Messages();
  ExpectOpening(lines);
  // Two opening lines, the error and the instance check.
  ASSERT_EQ(lines.size(), 4u + kWindowLines.size());
  // rfind with position 0 finds the text only at the very start, so this is a prefix check.
  EXPECT_EQ(lines[2].rfind("ERROR: App read conf.json error: ", 0), 0u) << lines[2];
  EXPECT_EQ(Tail(lines, 3), Concat({"INFO: check if QRVLauncher.exe has been launched"}, kWindowLines));
}

TEST_F(Launcher, BranchWithoutRowEndsStartUp) {
  const std::pair<const char*, const char*> cases[] = {
      {"{}", ""}, {"null", ""}, {R"({"branch":"windows_union"})", "windows_union"}, {R"({"branch":"Windows_Dev"})", "Windows_Dev"}};
  for (const auto& [content, branch] : cases) {
    SCOPED_TRACE(content);
    // Removed so that Messages holds only this case's lines.
    fs::remove_all(dir_ / "log");
    dir_.Write("res/config/conf.json", content);
    dir_.Write("res/temp/kept", "x");
    ProcessResult result = Run();
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.errorOutput.find("unknown distribution branch"), std::string::npos) << result.errorOutput;
    Lines lines = Messages();
    ExpectOpening(lines);
    // No API server is configured, so the line ends after its colon.
    EXPECT_EQ(Tail(lines, 2), (Lines{"INFO: App APIServer: ", std::string("INFO: App branch: ") + branch}));
    // Start-up ends before the temp folder is cleaned.
    EXPECT_TRUE(fs::exists(dir_ / "res/temp/kept"));
  }
}

TEST_F(Launcher, SecondInstanceEndsAtOnceAndLeavesTempAlone) {
  // A second process with the launcher's name makes the run count two launchers, so it exits with
  // 0 before cleaning the temp folder.
  NamedProcess running(dir_, "QRVLauncher.exe");
  dir_.Write("res/temp/OldLauncher.exe", "old");
  dir_.Write("log/launcher.log", "earlier line\n");
  ProcessResult result = Run();
  EXPECT_EQ(result.exitCode, 0);
  std::string text = dir_.Read("log/launcher.log");
  EXPECT_EQ(text.rfind("earlier line\n", 0), 0u);  // appended, never truncated
  Lines lines = LogMessages(text);
  ExpectOpening(lines);
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "INFO: check if QRVLauncher.exe has been launched");
  EXPECT_EQ(lines[3], "INFO: QRVLauncher.exe has been started");
  // One message over two log lines, each a name and a number.
  EXPECT_TRUE(std::regex_match(lines[4], std::regex(R"(INFO: (QRVLauncher\.exe \d+\n?){2})"))) << lines[4];
  EXPECT_EQ(lines[5], "INFO: launcher has been started, close oneself");
  EXPECT_TRUE(fs::exists(dir_ / "res/temp/OldLauncher.exe"));
}

TEST_F(Launcher, TempFolderIsRemoved) {
  dir_.Write("res/temp/OldLauncher.exe", "old");
  dir_.Write("res/temp/deep/er/file", "x");
  // Read-only is not enough to keep it: on Linux removing a file depends on its folder's
  // permissions.
  fs::permissions(dir_ / "res/temp/OldLauncher.exe", fs::perms::owner_read);
  ProcessResult result = Run();
  EXPECT_EQ(result.exitCode, kWindowExitCode);
  EXPECT_FALSE(fs::exists(dir_ / "res/temp"));
  EXPECT_TRUE(fs::exists(dir_ / "res"));
  EXPECT_EQ(Tail(Messages(), 2), Concat({"INFO: check if QRVLauncher.exe has been launched"}, kWindowLines));
}

TEST_F(Launcher, TempFolderThatCannotGoGivesOneWarning) {
  dir_.Write("res/temp/stuck", "in use");
  dir_.Write("res/temp/other", "x");
  std::string stuck = (dir_ / "res/temp/stuck").string();
  // The immutable attribute stops removal even by the owner or root; without it this case cannot
  // be set up.
  if (std::system(("chattr +i '" + stuck + "' 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no immutable attribute here, and permissions do not stop the owner or root";
  }
  ProcessResult result = Run();
  // Cleared before the checks, so the temporary folder can still be removed afterwards.
  std::system(("chattr -i '" + stuck + "'").c_str());
  EXPECT_EQ(result.exitCode, kWindowExitCode);
  EXPECT_FALSE(fs::exists(dir_ / "res/temp/other"));
  // Exactly one line follows the first three, and it is the warning: one file that will not go
  // gives a single warning while the other file is still removed.
  Lines lines = Tail(Messages(), 3);
  ASSERT_EQ(lines.size(), 1u + kWindowLines.size());
  EXPECT_EQ(lines[0].rfind("WARN: remove temp dir failed, error: ", 0), 0u) << lines[0];
}

TEST_F(Launcher, LogFileThatCannotBeOpenedLeavesStandardOutput) {
  fs::create_directories(dir_ / "log/launcher.log");  // a folder where the file should be
  ProcessResult result = Run();
  EXPECT_EQ(result.exitCode, kWindowExitCode);
  Lines lines = LogMessages(result.output);
  ExpectOpening(lines);
  // With no window lines, this is Tail(lines, size - 1): only the last line, which must be the
  // instance check.
  EXPECT_EQ(Tail(lines, lines.size() - kWindowLines.size() - 1),
            Concat({"INFO: check if QRVLauncher.exe has been launched"}, kWindowLines));
}

TEST_F(Launcher, BadVersionFilesAreKeptByteForByte) {
  // 11 bytes given with an explicit length, so the embedded NUL is kept, followed by 1 << 20 =
  // 1048576 'v' bytes.
  const std::string content = std::string("\xEF\xBB\xBF\x01\0\xFF 1.0\r\n", 11) + std::string(1 << 20, 'v');
  dir_.Write("res/config/version", content);
  ProcessResult result = Run();
  EXPECT_EQ(result.exitCode, kWindowExitCode);
  // Shown as far as a log line holds it.
  auto messages = LogMessages(dir_.Read("log/launcher.log"));
  EXPECT_TRUE(std::ranges::any_of(
      messages, [&](const std::string& message) { return IsWholeOrCut(message, "INFO: App read version: " + content); }));
}

// A launcher started by a launcher that is leaving waits for it instead of
// counting it as a second instance.
TEST_F(Launcher, RestartedLauncherWaitsForItsStarter) {
  fs::path starter = dir_ / "starter/QRVLauncher.exe";
  fs::create_directories(starter.parent_path());
  // A shell script with the launcher's name, in another folder, starts the built launcher in the
  // background and then lives one more second, so the launcher sees a process of its name while it
  // starts.
  WriteFile(starter, std::string("#!/bin/sh\n'") + LAUNCHER_EXE + "' &\nsleep 1\n");
  fs::permissions(starter, fs::perms::owner_all);
  ProcessOptions options;
  options.workingDirectory = dir_.Path();
  options.removeEnvironment = {"DISPLAY", "WAYLAND_DISPLAY"};
  ProcessResult result = RunProcess({starter.string()}, options);
  // The exit code checked is the script's, which ends with its sleep.
  EXPECT_EQ(result.exitCode, 0);
  // No second-instance lines: the launcher went on to its window instead of closing.
  EXPECT_EQ(Tail(Messages(), 2), Concat({"INFO: check if QRVLauncher.exe has been launched"}, kWindowLines));
}

}  // namespace
