#include "app/logger/logger.h"

#include <fcntl.h>
#include <regex>
#include <thread>
#include <unistd.h>
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

// Opens a fresh file for one output of a logger under test.
int OpenOutput(const std::filesystem::path& path) {
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void LogFromRoutine(logger::Logger& log) {
  log.Warn("inside %s", "routine"); int expectedLine = __LINE__;
  log.Info("line %d", expectedLine);
}

TEST(Logger, LineFormatNamesTheCallingStatement) {
  TempDir dir;
  int file = OpenOutput(dir / "log.txt");
  int copy = OpenOutput(dir / "copy.txt");
  {
    logger::Logger log({file, copy});
    log.Info("Start launcher"); int infoLine = __LINE__;
    log.Error("ends with line end\n");
    log.Warn("");
    LogFromRoutine(log);
    std::string text = ReadFile(dir / "log.txt");
    EXPECT_EQ(text, ReadFile(dir / "copy.txt"));
    std::regex line(R"((\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) ([^ ]+): (.*))");
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), 5u);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[0], m, line));
    EXPECT_EQ(m[2], "logger_test.cpp:" + std::to_string(infoLine));
    EXPECT_EQ(m[3], "INFO: Start launcher");
    ASSERT_TRUE(std::regex_match(lines[1], m, line));
    EXPECT_EQ(m[3], "ERROR: ends with line end");  // no second line end
    ASSERT_TRUE(std::regex_match(lines[2], m, line));
    EXPECT_EQ(m[3], "WARN: ");
    ASSERT_TRUE(std::regex_match(lines[3], m, line));
    ASSERT_TRUE(std::regex_match(lines[4], m, line));
    std::string routineLine = m[3].str().substr(std::string("INFO: line ").size());
    ASSERT_TRUE(std::regex_match(lines[3], m, line));
    EXPECT_EQ(m[2], "logger_test.cpp:" + routineLine);
    EXPECT_EQ(m[3], "WARN: inside routine");
  }
  ::close(file);
  ::close(copy);
}

TEST(Logger, MessageWithInnerLineEndIsWrittenAsItIs) {
  TempDir dir;
  int file = OpenOutput(dir / "log.txt");
  logger::Logger log({file});
  log.Info("%s", "first\nsecond 100%d");
  std::string text = ReadFile(dir / "log.txt");
  EXPECT_NE(text.find("INFO: first\nsecond 100%d\n"), std::string::npos) << text;
  ::close(file);
}

TEST(Logger, FailedFirstOutputSkipsTheSecond) {
  TempDir dir;
  int copy = OpenOutput(dir / "copy.txt");
  int readOnly = ::open((dir / "copy.txt").c_str(), O_RDONLY | O_CLOEXEC);
  logger::Logger failing({readOnly, copy});
  failing.Info("lost");
  EXPECT_EQ(ReadFile(dir / "copy.txt"), "");

  logger::Logger noSecond({copy, -1});  // a missing standard output
  noSecond.Info("kept");
  EXPECT_NE(ReadFile(dir / "copy.txt").find("INFO: kept\n"), std::string::npos);
  ::close(readOnly);
  ::close(copy);
}

TEST(Logger, LinesOfManyThreadsNeverMix) {
  TempDir dir;
  int file = OpenOutput(dir / "log.txt");
  logger::Logger log({file});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&log, t] {
      for (int i = 0; i < 200; ++i) log.Info("thread %d line %d %s", t, i, std::string(100, 'x'));
    });
  }
  for (auto& thread : threads) thread.join();
  std::stringstream in(ReadFile(dir / "log.txt"));
  std::regex line(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d logger_test\.cpp:\d+: INFO: thread \d line \d+ x{100})");
  int count = 0;
  for (std::string l; std::getline(in, l); ++count) ASSERT_TRUE(std::regex_match(l, line)) << l;
  EXPECT_EQ(count, 1600);
  ::close(file);
}

TEST(StdErrLogger, PlainLinesWithoutSourceOrLevel) {
  TempDir dir;
  int file = OpenOutput(dir / "err.txt");
  logger::StdErrLogger err(file);
  err.Println("del dir: ", "a/b");
  err.Printf("count %d", 3);
  std::regex expected(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d del dir:  a/b
\d{4}/\d\d/\d\d \d\d:\d\d:\d\d count 3
)");
  std::string text = ReadFile(dir / "err.txt");
  EXPECT_TRUE(std::regex_match(text, expected)) << text;
  ::close(file);
}

}  // namespace
