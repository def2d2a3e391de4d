/*
 * Checks how a caught exception becomes text, how it is logged, and how a fault on another thread
 * is reported. Message text passes through unchanged, percent signs included, and a thread fault
 * ends the process with code 2.
 */
#include "app/utils/fault.h"

#include <stdexcept>
#include <thread>
#include <gtest/gtest.h>

#include "support/in_folder.h"

namespace {

TEST(FaultText, TakesTheMessageAsItIs) {
  EXPECT_EQ(utils::FaultText(std::make_exception_ptr(std::runtime_error("100%s done"))), "100%s done");
  EXPECT_EQ(utils::FaultText(std::make_exception_ptr(std::string("text fault"))), "text fault");
  // A thrown value that is neither an exception nor a string gives the fixed fallback text.
  EXPECT_EQ(utils::FaultText(std::make_exception_ptr(42)), "unknown fatal error");
}

using RecoverAndLog = testing_support::InFolder;

TEST_F(RecoverAndLog, LogsTheFaultTextAsItStands) {
  utils::recoverAndLog(std::make_exception_ptr(std::runtime_error("disk 100%d full %s")));
  utils::recoverAndLog(std::make_exception_ptr(std::string("thrown text")));
  EXPECT_EQ(Messages(), (std::vector<std::string>{"ERROR: disk 100%d full %s", "ERROR: thrown text"}));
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
