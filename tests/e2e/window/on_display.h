#pragma once
// Window tests need an X display. Each such test runs itself again in a
// child process under `xvfb-run -a` (a fresh Xvfb server of its own) and
// passes when the child passes; the child does the real work.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "support/run_process.h"

namespace on_display {

constexpr char kChildMarker[] = "LAUNCHER_WINDOW_TEST_CHILD";

// True in the child, which has the display.
inline bool InChild() { return std::getenv(kChildMarker) != nullptr; }

// Leak detection off where WebKitGTK and GTK run: they keep memory to the
// end of the process that is not ours to free.
inline std::string AsanOptionsWithoutLeaks() {
  const char* options = std::getenv("ASAN_OPTIONS");
  std::string value = options ? options : "";
  return value + (value.empty() ? "" : ":") + "detect_leaks=0";
}

// In the parent: runs the current test in a child under xvfb-run and reports
// its failures.
inline void RunCurrentTestOnDisplay() {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  testing_support::ProcessOptions options;
  options.extraEnvironment = {{kChildMarker, "1"}, {"ASAN_OPTIONS", AsanOptionsWithoutLeaks()}};
  options.timeout = std::chrono::seconds(120);
  testing_support::ProcessResult result;
  // Parallel tests may race for a display number; xvfb-run then fails to
  // start its server, and another number is tried. The first number is
  // drawn: test programs in process lists of their own share their pids.
  std::random_device seed;
  for (int attempt = 0; attempt < 5; ++attempt) {
    std::string firstDisplay = std::to_string(100 + seed() % 800);
    result = testing_support::RunProcess(
        {"/usr/bin/xvfb-run", "-a", "-n", firstDisplay, "-s", "-screen 0 1024x768x24 -nolisten tcp", self,
         std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
        options);
    if (result.errorOutput.find("Xvfb failed to start") == std::string::npos) break;
  }
  EXPECT_FALSE(result.timedOut);
  EXPECT_EQ(result.exitCode, 0) << "child on the display:\n" << result.output << result.errorOutput;
  // A child that ran nothing passes nothing.
  EXPECT_NE(result.output.find("[  PASSED  ] 1 test."), std::string::npos) << result.output << result.errorOutput;
}

}  // namespace on_display

// Opens a window test: the parent hands the test to its child and stops.
#define RUN_ON_DISPLAY()                     \
  do {                                       \
    if (!on_display::InChild()) {            \
      on_display::RunCurrentTestOnDisplay(); \
      return;                                \
    }                                        \
  } while (false)
