/*
 * Tests the process helpers. They cover searching the process list for a running program, starting
 * the launcher, resolving a name along PATH and PATHEXT, running a child with fed input and
 * captured output, and starting a child detached in another folder. Further tests check what a
 * started child inherits, whether a path exists, the user name built from environment variables
 * and the system version text. Tests derived from InFolder use its dir_, MakeProgram and the
 * captured log lines from Messages(). The process-list tests guard themselves with
 * SKIP_UNLESS_ALONE, because the Alone test at the end shows what they stand on.
 */
#include "app/utils/process.h"

#include <gtest/gtest.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "app/logger/logger.h"
#include "platform/process.h"
#include "support/alone.h"
#include "support/in_folder.h"
#include "support/named_process.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using testing_support::InFolder;
using testing_support::NamedProcess;
using testing_support::ReadFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

// Reads the process list, in which only this program's processes may be.
class ProcExitsTest : public InFolder {
 protected:
  void SetUp() override {
    InFolder::SetUp();
    // The base SetUp runs first so the folder and log capture exist before the check can end the
    // test early.
    SKIP_UNLESS_ALONE();
  }
};

TEST_F(ProcExitsTest, GameNotRunning) {
  // With nothing matching, the search program exits with status 1; that is logged as a command
  // error and read as not running.
  EXPECT_FALSE(utils::ProcExits("qrv.exe"));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"INFO: check if qrv.exe has been launched",
                                                  "INFO: cmd combinedOutput error: exit status 1. stderr: "}));
}

TEST_F(ProcExitsTest, GameRunningAlsoInsideALongerName) {
  // The search matches substrings, so a longer name holding qrv.exe counts too. Each pass adds
  // three log lines: the check, the started line, and the matching name with its process id.
  for (const char* name : {"qrv.exe", "myqrv.exe.bin"}) {
    SCOPED_TRACE(name);
    NamedProcess game(dir_, name);
    EXPECT_TRUE(utils::ProcExits("qrv.exe"));
  }
  std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[1], "INFO: qrv.exe has been started");
  EXPECT_TRUE(std::regex_match(messages[2], std::regex("INFO: qrv\\.exe \\d+"))) << messages[2];
  EXPECT_TRUE(std::regex_match(messages[5], std::regex("INFO: myqrv\\.exe\\.bin \\d+"))) << messages[5];
}

// Matching is case sensitive, so an upper-case name is not found.
TEST_F(ProcExitsTest, OtherLetterCaseIsAnotherProgram) {
  NamedProcess game(dir_, "QRV.EXE");
  EXPECT_FALSE(utils::ProcExits("qrv.exe"));
}

// For the launcher name one instance is not enough. A lone launcher logs only the check line, and
// a second one gives true with both matching lines joined by a newline in the last message.
TEST_F(ProcExitsTest, LauncherCountsOnlyASecondOne) {
  NamedProcess first(dir_, "QRVLauncher.exe");
  EXPECT_FALSE(utils::ProcExits("QRVLauncher.exe"));
  EXPECT_EQ(Messages().size(), 1u);
  NamedProcess second(dir_, "QRVLauncher.exe");
  EXPECT_TRUE(utils::ProcExits("QRVLauncher.exe"));
  std::vector<std::string> messages = Messages();
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[2], "INFO: QRVLauncher.exe has been started");
  EXPECT_TRUE(std::regex_match(messages[3], std::regex("INFO: QRVLauncher\\.exe \\d+\nQRVLauncher\\.exe \\d+")))
      << messages[3];
}

// Percent signs in a process name reach the log unchanged.
TEST_F(ProcExitsTest, NamesWithPercentAreLoggedAsTheyAre) {
  NamedProcess game(dir_, "a%sqrv.exe%d");
  EXPECT_TRUE(utils::ProcExits("qrv.exe"));
  EXPECT_TRUE(std::regex_match(Messages().back(), std::regex("INFO: a%sqrv\\.exe%d \\d+")));
}

// With PATH pointing at an empty folder, grep itself cannot be found; that lookup error is logged
// and the result is not running.
TEST_F(ProcExitsTest, NoSearchProgramMeansNotRunning) {
  NamedProcess game(dir_, "qrv.exe");
  ScopedEnv path("PATH", (dir_ / "empty").c_str());
  EXPECT_FALSE(utils::ProcExits("qrv.exe"));
  EXPECT_EQ(Messages().back(),
            "INFO: cmd combinedOutput error: exec: \"grep\": executable file not found in %PATH%. stderr: ");
}

using StartLauncherTest = InFolder;

// With no launcher on PATH or in the working folder, startLauncher returns the lookup error and
// also logs it with an ERROR prefix.
TEST_F(StartLauncherTest, MissingLauncherIsLogged) {
  ScopedEnv path("PATH", (dir_ / "empty").c_str());
  base::Error error = utils::startLauncher();
  ASSERT_TRUE(error);
  EXPECT_EQ(error.Message(), "exec: \"QRVLauncher.exe\": executable file not found in %PATH%");
  EXPECT_EQ(Messages(),
            (std::vector<std::string>{
                "ERROR: Start Launcher error: exec: \"QRVLauncher.exe\": executable file not found in %PATH%"}));
}

// The script records its argument count and first argument, so '1||' proves exactly one empty
// argument. startLauncher does not wait, so the loop polls for up to 500 times 10 ms.
TEST_F(StartLauncherTest, StartsTheLauncherOfTheWorkingFolderWithOneEmptyArgument) {
  MakeProgram(dir_ / "QRVLauncher.exe", "#!/bin/sh\nprintf '%s|' \"$#\" \"$1\" > started.txt\n");
  ASSERT_FALSE(utils::startLauncher());
  for (int i = 0; i < 500 && ReadFile(dir_ / "started.txt").empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(ReadFile(dir_ / "started.txt"), "1||");
  EXPECT_TRUE(Messages().empty());
}

using LookPathTest = InFolder;

// The table shows the lookup rules. The working folder is searched before PATH, and each folder is
// tried with every extension before the next folder. An unset or empty PATHEXT gives a default
// list that finds .exe and .cmd. An extension given without a dot still matches, and upper-case
// entries find lower-case files. Folders and files without execute permission are passed over.
TEST_F(LookPathTest, Rules) {
  const std::string script = "#!/bin/sh\n";
  MakeProgram(dir_ / "first/tool.exe", script);
  MakeProgram(dir_ / "second/tool.bat", script);
  MakeProgram(dir_ / "second/plain", script);
  MakeProgram(dir_ / "second/other.cmd", script);
  fs::create_directories(dir_ / "first/folder.exe");
  MakeProgram(dir_ / "second/folder.exe", script);
  testing_support::WriteFile(dir_ / "first/data", "not a program");
  fs::permissions(dir_ / "first/data", fs::perms::owner_read);
  MakeProgram(dir_ / "second/data", script);
  MakeProgram(dir_ / "local.exe", script);
  ScopedEnv path("PATH", ((dir_ / "first").string() + "::" + (dir_ / "second").string()).c_str());
  ScopedEnv pathext("PATHEXT", nullptr);

  struct Case {
    const char* name;
    const char* pathext;  // nullptr: unset
    std::string found;    // empty: not found
  };
  const Case cases[] = {
      {"tool", nullptr, (dir_ / "first/tool.exe").string()},
      {"tool", ".BAT;.EXE", (dir_ / "first/tool.exe").string()},  // folders first, then extensions
      {"tool", ".BAT", (dir_ / "second/tool.bat").string()},
      {"tool", "exe", (dir_ / "first/tool.exe").string()},
      {"tool", ";;", (dir_ / "first/tool.exe").string()},  // empty items: the default list
      {"tool.exe", nullptr, (dir_ / "first/tool.exe").string()},
      {"plain", nullptr, (dir_ / "second/plain").string()},
      {"other", nullptr, (dir_ / "second/other.cmd").string()},
      {"folder.exe", nullptr, (dir_ / "second/folder.exe").string()},  // a folder is no program
      {"data", nullptr, (dir_ / "second/data").string()},              // nor a plain data file
      {"local.exe", nullptr, "./local.exe"},                           // the working folder comes first
      {"local", nullptr, "./local.exe"},
      {"missing", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " / " + (c.pathext ? c.pathext : "unset"));
    pathext.Set(c.pathext);
    std::string found;
    base::Error error = platform::LookPath(c.name, found);
    // A name that cannot be found must give the not-found text, with the name quoted.
    if (c.found.empty()) {
      EXPECT_EQ(error.Message(), std::string("exec: \"") + c.name + "\": executable file not found in %PATH%");
    } else {
      EXPECT_FALSE(error) << error.Message();
      EXPECT_EQ(found, c.found);
    }
  }
}

using RunTest = InFolder;

// In combined mode output holds both lines, 'out\n' plus 'err\n', which is 8 bytes, while
// errorOutput still gets 'err\n'. The nonzero exit becomes the error 'exit status 3'.
TEST_F(RunTest, ExitStatusOutputsAndLargeInput) {
  MakeProgram(dir_ / "both", "#!/bin/sh\necho out; echo err >&2; exit 3\n");
  platform::RunResult result;
  base::Error error = platform::Run("both", {}, "", true, result);
  EXPECT_EQ(error.Message(), "exit status 3");
  EXPECT_EQ(result.errorOutput, "err\n");
  EXPECT_EQ(result.output.size(), 8u);

  platform::RunResult separate;
  // Without combining, output holds stdout only, and the exit status still makes an error.
  EXPECT_TRUE(platform::Run("both", {}, "", false, separate));
  EXPECT_EQ(separate.output, "out\n");

  // Input and output far beyond a pipe's buffer must not block each other.
  std::string input;
  // 4 << 20 is 4194304 bytes of numbered lines; cat echoes every byte, so the size and the content
  // must match exactly.
  for (int i = 0; input.size() < 4 << 20; ++i) input += "line " + std::to_string(i) + "\n";
  platform::RunResult copied;
  EXPECT_FALSE(platform::Run("cat", {}, input, true, copied));
  EXPECT_EQ(copied.output.size(), input.size());
  EXPECT_TRUE(copied.output == input);
}

TEST_F(RunTest, RefusedStart) {
  // The kernel refuses to load this file, so the failure is reported as 'fork/exec' with the
  // resolved ./ path and the system error text, not as an exit status.
  testing_support::WriteFile(dir_ / "broken.exe",
                             "\x7f"
                             "ELF garbage");
  fs::permissions(dir_ / "broken.exe", fs::perms::owner_all);
  platform::RunResult result;
  base::Error error = platform::Run("broken.exe", {}, "", true, result);
  EXPECT_EQ(error.Message(), "fork/exec ./broken.exe: Exec format error");
}

TEST_F(RunTest, StartInAnotherFolderLeavesOursAndGivesNullStreams) {
  // The script writes its folder, then each argument on its own line, then a count of how many of
  // stdin and stderr point at /dev/null; 2 means both do.
  MakeProgram(
      dir_ / "game/run.exe",
      "#!/bin/sh\n{ pwd; printf '%s\\n' \"$@\"; ls -l /proc/$$/fd/0 /proc/$$/fd/2 | grep -c /dev/null; } > seen.txt\n");
  fs::path before = fs::current_path();
  // An argument with a space, an empty one and one with a quote must each arrive unchanged and
  // separate.
  platform::StartOptions options{.args = {"-a b", "", "c\"d"}, .workingDirectory = dir_ / "game", .hideWindow = false};
  ASSERT_FALSE(platform::Start("game/run.exe", options));
  // Only the child runs in the other folder; the caller's current folder stays as it was.
  EXPECT_EQ(fs::current_path(), before);
  fs::path seen = dir_ / "game/seen.txt";
  // Start returns without waiting, so this polls until the count line is written.
  for (int i = 0; i < 500 && ReadFile(seen).find("\n2\n") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The expected folder is canonicalized to match the form pwd prints.
  EXPECT_EQ(ReadFile(seen), fs::canonical(dir_ / "game").string() + "\n-a b\n\nc\"d\n2\n");
}

// The descriptors that `ls -l /proc/self/fd` lists, leaving out the
// listing's own handle on the folder.
std::vector<std::string> ListedDescriptors(const std::string& listing) {
  std::vector<std::string> descriptors;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    // Each descriptor line of ls -l ends in 'N -> target', and the descriptor number is the word
    // just before the arrow.
    std::size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    if (std::regex_match(line.substr(arrow + 4), std::regex("/proc/\\d+/fd"))) continue;
    // Searching backwards from just before the arrow finds the space ahead of the number, e.g.
    // '... 2 -> /dev/null' gives '2'.
    std::size_t number = line.rfind(' ', arrow - 1);
    descriptors.push_back(line.substr(number + 1, arrow - number - 1));
  }
  return descriptors;
}

// One signal mask of a /proc status text ("SigBlk", "SigIgn"); bit 0 is signal 1.
std::uint64_t SignalMask(const std::string& status, const std::string& name) {
  // The leading newline anchors the name to the start of a line, so one field name cannot match
  // inside another.
  std::size_t at = status.find("\n" + name + ":\t");
  // A missing field gives all bits set, so the zero checks fail rather than pass.
  if (at == std::string::npos) return ~0ull;
  // The value starts after the newline, the name, the colon and the tab (name size plus 3) and
  // spans 16 hex digits. For example, SigIgn 0000000000001000 is bit 12, which is signal 13.
  return std::stoull(status.substr(at + name.size() + 3, 16), nullptr, 16);
}

// The signals between the classic ones and SIGRTMIN belong to the C library
// (its thread cancellation and set-id broadcast); its spawn leaves them
// ignored in every child, and no program but the C library can use them.
std::uint64_t CLibrarySignals() {
  std::uint64_t bits = 0;
  // Signal n sits at bit n-1; e.g. with SIGRTMIN at 34 the loop sets bits 31 and 32, for signals
  // 32 and 33.
  for (int signal = 32; signal < SIGRTMIN; ++signal) bits |= 1ull << (signal - 1);
  return bits;
}

// The launcher's sockets, its ignored SIGPIPE and a thread's blocked signals
// stay with the launcher: a started program gets the three standard streams,
// every signal at its default and none blocked.
TEST_F(RunTest, StartedProgramsGetOnlyTheStandardStreamsAndCleanSignals) {
  // The descriptors as a program sees them (a shell keeps descriptors as it
  // got them), and the signal state as the spawn left it (a shell would
  // clear the mask itself): a copy of the program's own status.
  MakeProgram(dir_ / "fds.exe", "#!/bin/sh\nls -l /proc/self/fd > \"$1.part\" && mv \"$1.part\" \"$1\"\n");
  std::string copy;
  ASSERT_FALSE(platform::LookPath("cp", copy));
  // The symlink gives cp a name that LookPath resolves in the working folder, and cp then copies
  // the /proc/self/status of its own process.
  fs::create_symlink(fs::absolute(copy), dir_ / "status.exe");

  // Descriptors opened without close-on-exec, as a library may open them.
  int sockets[2];
  // Both socket ends and both pipe ends stay open here through the whole loop, so a child that
  // inherited any of them would list more than 0, 1 and 2.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets), 0);
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  // Ignored dispositions survive exec unless the spawn resets them, so the child must not show
  // SIGPIPE or SIGHUP as ignored.
  void (*previousPipe)(int) = std::signal(SIGPIPE, SIG_IGN);
  void (*previousHangUp)(int) = std::signal(SIGHUP, SIG_IGN);
  sigset_t blocked, previousMask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGTERM);
  // The signal mask is inherited through fork and exec, so blocking on this thread tests that the
  // spawn clears it.
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask), 0);

  struct Case {
    const char* how;
    bool wait;
  };
  // The detached Start and the waiting Run are both checked with the same two programs.
  for (const Case c : {Case{"start", false}, Case{"run", true}}) {
    SCOPED_TRACE(c.how);
    fs::path fds = dir_ / (std::string(c.how) + "-fds.txt");
    fs::path status = dir_ / (std::string(c.how) + "-status.txt");
    auto start = [&](const char* program, std::vector<std::string> args) {
      platform::StartOptions options{.args = std::move(args), .workingDirectory = {}, .hideWindow = true};
      platform::RunResult result;
      EXPECT_FALSE(c.wait ? platform::Run(program, options, "", true, result) : platform::Start(program, options));
    };
    start("fds.exe", {fds.string()});
    start("status.exe", {"/proc/self/status", status.string()});
    // This waits until the fds file exists, which the script renames into place only once it is
    // complete, and until the status copy contains the nonvoluntary_ctxt_switches field.
    for (int i = 0;
         i < 500 && (!fs::exists(fds) || ReadFile(status).find("nonvoluntary_ctxt_switches") == std::string::npos);
         ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ListedDescriptors(ReadFile(fds)), (std::vector<std::string>{"0", "1", "2"}));
    std::string text = ReadFile(status);
    EXPECT_EQ(SignalMask(text, "SigBlk"), 0u) << text;
    // Signals reserved by the C library may stay ignored; every other bit must be clear.
    EXPECT_EQ(SignalMask(text, "SigIgn") & ~CLibrarySignals(), 0u) << text;
  }

  ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
  std::signal(SIGHUP, previousHangUp);
  std::signal(SIGPIPE, previousPipe);
  // The four descriptors opened above are closed here, after the mask and handlers are restored,
  // so later tests start without them.
  for (int fd : {sockets[0], sockets[1], pipeEnds[0], pipeEnds[1]}) ::close(fd);
}

// A dangling symlink counts as missing, so the check follows links. A path below a regular file
// and the empty path are also missing, while a folder with a trailing slash exists.
TEST(IsExist, FilesFoldersAndMissingPaths) {
  TempDir dir;
  dir.Write("file", "x");
  fs::create_directories(dir / "folder");
  fs::create_symlink(dir / "missing", dir / "dangling");
  EXPECT_TRUE(utils::IsExist((dir / "file").string()));
  EXPECT_TRUE(utils::IsExist((dir / "folder").string()));
  EXPECT_TRUE(utils::IsExist((dir / "folder/").string()));
  EXPECT_FALSE(utils::IsExist((dir / "missing").string()));
  EXPECT_FALSE(utils::IsExist((dir / "missing/deeper").string()));
  EXPECT_FALSE(utils::IsExist((dir / "file/below").string()));
  EXPECT_FALSE(utils::IsExist((dir / "dangling").string()));
  EXPECT_FALSE(utils::IsExist(""));
}

TEST(GetUserName, Cases) {
  struct Case {
    const char* name;    // USERNAME; nullptr: unset
    const char* user;    // USER; nullptr: unset
    const char* domain;  // nullptr: unset
    std::string expected;
  };
  ScopedEnv username("USERNAME", nullptr);
  ScopedEnv user("USER", nullptr);
  ScopedEnv domain("USERDOMAIN", nullptr);
  const std::string name127(127, 'n');
  const std::string name126(126, 'n');
  const std::string name128(128, 'n');
  // USERNAME is used when set and non-empty; otherwise USER is tried. The result is name@domain,
  // and an empty or unset domain still adds '@'. A 127-byte name fills the buffer and drops even
  // the '@', a 126-byte name keeps the '@' but not the domain, and a 128-byte name gives an empty
  // result.
  const Case cases[] = {
      {"player", nullptr, "HOME", "player@HOME"},
      {"player", nullptr, nullptr, "player@"},
      {"player", nullptr, "", "player@"},
      {nullptr, nullptr, "HOME", ""},
      {"", nullptr, "HOME", ""},
      {"", "", "HOME", ""},
      {name127.c_str(), nullptr, "HOME", name127},
      {name126.c_str(), nullptr, "HOME", name126 + "@"},  // no room left for the domain
      {"名字", nullptr, "域", "名字@域"},
      // Linux sets USER, not USERNAME.
      {nullptr, "linuxuser", nullptr, "linuxuser@"},
      {"", "linuxuser", "HOME", "linuxuser@HOME"},
      {"player", "linuxuser", "HOME", "player@HOME"},
      {nullptr, name127.c_str(), "HOME", name127},
      {nullptr, name128.c_str(), "HOME", ""},      // does not fit the buffer
      {name128.c_str(), "linuxuser", "HOME", ""},  // a USERNAME that is set is not passed over
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name ? c.name : "unset") + " / " + (c.user ? c.user : "unset"));
    username.Set(c.name);
    user.Set(c.user);
    domain.Set(c.domain);
    EXPECT_EQ(utils::GetUserName(), c.expected);
  }
}

TEST(GetSystemVersion, DecimalNumbersOfTheRelease) {
  // The release must read as major.minor(third) in decimal without leading zeros, e.g. 6.5(0).
  EXPECT_TRUE(std::regex_match(utils::GetSystemVersion(), std::regex(R"((0|[1-9]\d*)\.(0|[1-9]\d*)\((0|[1-9]\d*)\))")))
      << utils::GetSystemVersion();
}

// What the process-list tests stand on: this program sees no process of the
// machine but itself and the shell that is the init of its process list, and
// no network but its loopback, which is up.
TEST(Alone, OnlyThisProgramAndItsInitAndOnlyTheLoopback) {
  SKIP_UNLESS_ALONE();
  std::set<std::string> listed;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    // All-digit entries of /proc are process ids; only 1 and this process may appear, and process
    // 1 must be sh.
    if (name.find_first_not_of("0123456789") == std::string::npos) listed.insert(name);
  }
  EXPECT_EQ(listed, (std::set<std::string>{"1", std::to_string(::getpid())}));
  EXPECT_EQ(ReadFile("/proc/1/comm"), "sh\n");

  std::set<std::string> interfaces;
  if (struct if_nameindex* all = ::if_nameindex()) {
    // The array from if_nameindex ends at an entry whose index is 0, and it is freed after the
    // names are copied.
    for (struct if_nameindex* entry = all; entry->if_index != 0; ++entry) interfaces.insert(entry->if_name);
    ::if_freenameindex(all);
  }
  EXPECT_EQ(interfaces, (std::set<std::string>{"lo"}));
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  ifreq request{};
  // The request was zeroed, so copying at most IFNAMSIZ - 1 bytes leaves the name terminated
  // before SIOCGIFFLAGS fills ifr_flags.
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  EXPECT_EQ(::ioctl(fd, SIOCGIFFLAGS, &request), 0);
  EXPECT_TRUE(request.ifr_flags & IFF_UP);
  ::close(fd);
}

}  // namespace
