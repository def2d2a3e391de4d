#pragma once
#include <filesystem>
#include <gtest/gtest.h>

#include "app/logger/logger.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"

namespace testing_support {

// Runs a test inside a fresh temporary folder with its own application log
// there, and gives back the working directory afterwards.
class InFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.Path());
    ASSERT_FALSE(logger::InitLogger("log/launcher.log"));
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  std::vector<std::string> Messages() const { return LogFileMessages(dir_ / "log/launcher.log"); }

  std::filesystem::path MakeProgram(const std::filesystem::path& path, const std::string& script) const {
    std::filesystem::create_directories(path.parent_path());
    WriteFile(path, script);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
  }

  TempDir dir_;
  std::filesystem::path previous_;
};

}  // namespace testing_support
