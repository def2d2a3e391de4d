/*
 * Tests a logger that writes each formatted line to several file descriptors, and a plainer
 * stderr-style logger. Every line must follow the form "date time file:line: LEVEL: message" and
 * carry the same bytes on every output. A message keeps any inner line ends and gains no second
 * trailing one. A failed write on the first output keeps the line from the later ones, lines from
 * concurrent threads stay whole, and any line over 64 KiB is cut with a note of how many bytes it
 * left out.
 */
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
  // O_APPEND lets each logged line land after the previous one; the tests read the whole file back
  // only after logging.
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void LogFromRoutine(logger::Logger& log) {
  // expectedLine sits on the same source line as the Warn, so __LINE__ is the Warn's line; the
  // Info carries it in its text for the test to compare.
  log.Warn("inside %s", "routine"); int expectedLine = __LINE__;
  log.Info("line %d", expectedLine);
}

TEST(Logger, LineFormatNamesTheCallingStatement) {
  TempDir dir;
  int file = OpenOutput(dir / "log.txt");
  int copy = OpenOutput(dir / "copy.txt");
  {
    logger::Logger log({file, copy});
    // Same trick: infoLine equals the line number the Info call should report as its source.
    log.Info("Start launcher"); int infoLine = __LINE__;
    // A message that already ends in a line end still gives one line, not an extra empty one.
    log.Error("ends with line end\n");
    // An empty message still writes a full line ending in "WARN: ".
    log.Warn("");
    LogFromRoutine(log);
    std::string text = ReadFile(dir / "log.txt");
    EXPECT_EQ(text, ReadFile(dir / "copy.txt"));
    // Groups: 1 date and time, 2 "file:line" of the calling statement, 3 level and message.
    std::regex line(R"((\d{4}/\d\d/\d\d \d\d:\d\d:\d\d) ([^ ]+): (.*))");
    std::vector<std::string> lines;
    std::stringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    // Five calls give five lines: Info, Error, Warn and the two from LogFromRoutine.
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
    // Drops "INFO: line " and keeps the number the routine logged for its Warn.
    std::string routineLine = m[3].str().substr(std::string("INFO: line ").size());
    // Matches lines[3] again because matching lines[4] overwrote m.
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
  // The text goes in through "%s", so its "%d" is not read as a format, and its inner line end is
  // written unchanged.
  log.Info("%s", "first\nsecond 100%d");
  std::string text = ReadFile(dir / "log.txt");
  EXPECT_NE(text.find("INFO: first\nsecond 100%d\n"), std::string::npos) << text;
  ::close(file);
}

TEST(Logger, FailedFirstOutputSkipsTheSecond) {
  TempDir dir;
  int copy = OpenOutput(dir / "copy.txt");
  // A read-only descriptor on the same file makes every write to the first output fail.
  int readOnly = ::open((dir / "copy.txt").c_str(), O_RDONLY | O_CLOEXEC);
  logger::Logger failing({readOnly, copy});
  failing.Info("lost");
  EXPECT_EQ(ReadFile(dir / "copy.txt"), "");

  // An output of -1 after a working one still lets the line reach the first.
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
  // Eight threads times 200 lines gives 1600 lines, each about 160 bytes, all of which must match
  // the pattern whole.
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

// What one Info line of `text` writes to a fresh file.
std::string LoggedOnce(const std::filesystem::path& path, const std::string& text) {
  int file = OpenOutput(path);
  logger::Logger log({file});
  // "%s" keeps the text out of the format string, so a "%" in it is written as is.
  log.Info("%s", text);
  ::close(file);
  return ReadFile(path);
}

// A line of up to 64 KiB (date, source and level included, line end not) is
// written whole; a longer one is cut to that length, before a UTF-8
// sequence, and says how many bytes it leaves out.
TEST(Logger, LongLinesAreCutAt64KiB) {
  TempDir dir;
  const std::size_t kMax = 65536;
  // The empty message gives everything written before a message: its size minus the line end is
  // the prefix length used below.
  std::string empty = LoggedOnce(dir / "probe.txt", "");
  ASSERT_TRUE(empty.ends_with("INFO: \n"));
  const std::size_t prefix = empty.size() - 1;
  std::string han;
  // 40000 three-byte sequences make 120000 bytes, so the cut point can fall inside one.
  for (int i = 0; i < 40000; ++i) han += "\xE5\x9C\xB0";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"fits exactly", std::string(kMax - prefix, 'a')},
      {"one byte over", std::string(kMax - prefix + 1, 'b')},
      {"a key of 10 MB", std::string(10'000'000, 'k')},
      {"three-byte characters", han},
      {"ends with a line end", std::string(kMax, 'n') + "\n"},
      {"a line end before the cut", "x\n" + std::string(kMax, 'm')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string written = LoggedOnce(dir / (std::string(c.name) + ".txt"), c.text);
    ASSERT_TRUE(written.ends_with('\n'));
    std::string line = written.substr(0, written.size() - 1);
    // The first 20 bytes are the date and time, which can change between the probe and a case, so
    // they are skipped.
    const std::size_t dateTime = std::string("YYYY/MM/DD HH:MM:SS ").size();  // may differ from the probe's
    EXPECT_EQ(line.substr(dateTime, prefix - dateTime), empty.substr(dateTime, prefix - dateTime));
    // The message's own trailing line end is not counted, since the logger adds none after it.
    std::string text = c.text.ends_with('\n') ? c.text.substr(0, c.text.size() - 1) : c.text;
    if (prefix + text.size() <= kMax) {
      EXPECT_EQ(line.substr(prefix), text);
      continue;
    }
    EXPECT_LE(line.size(), kMax);
    // The cut may back off up to three bytes so that it does not split a UTF-8 sequence.
    EXPECT_GE(line.size(), kMax - 3);  // at most a cut-off character short
    auto open = line.rfind("... (");
    ASSERT_NE(open, std::string::npos);
    std::size_t kept = open - prefix;
    EXPECT_EQ(line.substr(prefix, kept), text.substr(0, kept));
    // A byte of the form 10xxxxxx continues a sequence; the first byte left out must not be one.
    EXPECT_NE(static_cast<unsigned char>(text[kept]) & 0xC0, 0x80) << "cut inside a character";
    EXPECT_EQ(line.substr(open), "... (" + std::to_string(text.size() - kept) + " bytes not shown)");
  }
  // A 65536-byte message plus the prefix goes past the limit, so the line is cut to 65536 bytes
  // and the line end brings the file to 65537.
  std::string exact = LoggedOnce(dir / "exact.txt", std::string(kMax, 'z'));
  EXPECT_EQ(exact.size(), kMax + 1);
}

TEST(StdErrLogger, LongLinesAreCutAt64KiB) {
  TempDir dir;
  int file = OpenOutput(dir / "err.txt");
  logger::StdErrLogger err(file);
  err.Println("del file:", std::string(200000, 'e'));
  ::close(file);
  std::string text = ReadFile(dir / "err.txt");
  // The line is cut to 65536 bytes, plus its line end.
  ASSERT_EQ(text.size(), 65537u);
  const std::size_t prefix = std::string("YYYY/MM/DD HH:MM:SS del file: ").size();
  // Println joins its arguments with a space, giving a 30-byte prefix. The suffix is 5 + 6 + 17 =
  // 28 bytes, so kept = 65536 − 28 − 30 = 65478 and 134522 bytes are left out.
  const std::size_t kept = 65536 - 28 - prefix;  // the suffix takes 28 bytes with a six-digit count
  EXPECT_EQ(text.substr(prefix), std::string(kept, 'e') + "... (" + std::to_string(200000 - kept) +
                                     " bytes not shown)\n");
}

TEST(StdErrLogger, PlainLinesWithoutSourceOrLevel) {
  TempDir dir;
  int file = OpenOutput(dir / "err.txt");
  logger::StdErrLogger err(file);
  // The joining space is added even after a trailing one, which gives "del dir:  a/b" with two
  // spaces.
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
