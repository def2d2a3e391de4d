#include "app/utils/fault.h"

#include <stdexcept>
#include <thread>
#include <gtest/gtest.h>

namespace {

TEST(FaultText, TakesTheMessageAsItIs) {
  EXPECT_EQ(utils::FaultText(std::make_exception_ptr(std::runtime_error("100%s done"))), "100%s done");
  EXPECT_EQ(utils::FaultText(std::make_exception_ptr(std::string("text fault"))), "text fault");
  EXPECT_EQ(utils::FaultText(std::make_exception_ptr(42)), "unknown fatal error");
}

TEST(FaultReporterDeathTest, FaultOnAnotherThreadEndsWithCodeTwo) {
  EXPECT_EXIT(
      {
        utils::InstallFaultReporter();
        std::thread([] { throw std::runtime_error("worker broke"); }).join();
      },
      ::testing::ExitedWithCode(2), "fatal error: worker broke");
}

}  // namespace
