#include "app/utils/game.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/app/build_config.h"
#include "app/app/settings.h"
#include "app/game/stand_in.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

// A launcher folder as the working directory, and a PATH of one folder.
class GameStart : public testing::Test {
 protected:
  // The old values are saved before anything is changed, so TearDown can restore them even though
  // the tests assign AppBranch.
  void SetUp() override {
    savedDirectory_ = fs::current_path();
    const char* path = std::getenv("PATH");
    savedPath_ = path ? path : "";
    savedBranch_ = app::AppBranch;
    fs::current_path(dir_.Path());
    fs::create_directories(dir_ / "bin");
    ::setenv("PATH", (dir_ / "bin").c_str(), 1);
  }

  void TearDown() override {
    fs::current_path(savedDirectory_);
    ::setenv("PATH", savedPath_.c_str(), 1);
    app::AppBranch = savedBranch_;
  }

  std::string GameFolder() const { return fs::canonical(dir_ / "qrv/WindowsNoEditor").string(); }

  testing_support::TempDir dir_;
  // Depends on dir_ being declared first, since members are initialised in declaration order.
  fs::path records_ = dir_ / "starts.txt";
  fs::path savedDirectory_;
  std::string savedPath_;
  std::string savedBranch_;
};

const std::string kLMN = std::string("-LMN=") + app::build::kLMNToken;

TEST_F(GameStart, StartsTheGameInItsFolderWithTheBranchArguments) {
  struct Case {
    std::string branch;
    std::vector<std::string> args;
  };
  // Each branch selects its own server name and login channel, and every branch adds the same
  // three trailing arguments.
  const std::vector<Case> cases = {
      {"windows_dev", {"-ServerName=Develop", "-LoginChannel=WexaUdb", "-noSteam", kLMN}},
      {"windows_zelk", {"-ServerName=SteamCn", "-LoginChannel=GameZelk", "-noSteam", kLMN}},
      {"windows_ostrel", {"-ServerName=SteamCn", "-LoginChannel=Ostrel", "-noSteam", kLMN}},
  };
  stand_in::Write(dir_ / "qrv/WindowsNoEditor/qrv.exe", records_);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].branch);
    app::AppBranch = cases[i].branch;
    EXPECT_FALSE(utils::startGame());
    // Records accumulate in one file across the loop, so the i-th case waits for i + 1 starts and
    // checks the newest.
    auto starts = stand_in::WaitFor(records_, i + 1);
    ASSERT_EQ(starts.size(), i + 1);
    EXPECT_EQ(starts[i].workingDirectory, GameFolder());
    EXPECT_EQ(starts[i].args, cases[i].args);
    // All three standard streams of the game lead to /dev/null.
    EXPECT_EQ(starts[i].streams, "/dev/null /dev/null /dev/null");
    // The launcher itself stays where it was.
    EXPECT_EQ(fs::current_path(), dir_.Path());
  }
}

TEST_F(GameStart, TwoStartsStartTwoGames) {
  stand_in::Write(dir_ / "qrv/WindowsNoEditor/qrv.exe", records_);
  EXPECT_FALSE(utils::startGame());
  // A second call starts a second process instead of reusing the first; both get the same folder
  // and arguments.
  EXPECT_FALSE(utils::startGame());
  auto starts = stand_in::WaitFor(records_, 2);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_EQ(starts[0].workingDirectory, starts[1].workingDirectory);
  EXPECT_EQ(starts[0].args, starts[1].args);
}

TEST_F(GameStart, AGameOnlyOnThePathStartsInTheGameFolder) {
  // The game folder must exist even though the executable is found only through PATH, because the
  // start still uses it as working directory.
  fs::create_directories(dir_ / "qrv/WindowsNoEditor");
  stand_in::Write(dir_ / "bin/qrv.exe", records_);
  EXPECT_FALSE(utils::startGame());
  auto starts = stand_in::WaitFor(records_, 1);
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].workingDirectory, GameFolder());
}

TEST_F(GameStart, WithoutAGameTheFailureIsLoggedAndReturned) {
  testing::internal::CaptureStdout();
  // With no qrv.exe in the game folder or on PATH, the error is both returned and written to
  // standard output with an "ERROR: Start Game error:" prefix. No records file appears because
  // nothing ran.
  base::Error err = utils::startGame();
  std::string out = testing::internal::GetCapturedStdout();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), R"(exec: "qrv.exe": executable file not found in %PATH%)");
  EXPECT_THAT(out, HasSubstr(R"(ERROR: Start Game error: exec: "qrv.exe": executable file not found in %PATH%)"));
  EXPECT_FALSE(fs::exists(records_));
}

}  // namespace
