#pragma once
// The application log (file + standard output, with the calling statement's
// source place) and the plain standard-error line logger.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/format.h"
#include "platform/base/error.h"

namespace logger {

// A format that must be a string literal, with the place of the statement that
// gave it. Texts of unknown content can therefore only be arguments.
struct FormatAt {
  template <std::size_t N>
  FormatAt(const char (&text)[N], std::source_location where = std::source_location::current())
      : format(text, N - 1), where(where) {}

  std::string_view format;
  std::source_location where;
};

// Writes whole lines, each with one write per output, under one lock and with
// one reused buffer. Outputs are written in order; the first output that does
// not take the whole line ends the writing of that line. A line longer than
// 64 KiB (its line end not counted) is cut to that length and ends with
// "... (N bytes not shown)".
class LineWriter {
 public:
  enum class Flags { DateTime, DateTimeSource };

  LineWriter(std::vector<int> outputs, Flags flags) : outputs_(std::move(outputs)), flags_(flags) {}

  void SetOutputs(std::vector<int> outputs);
  // `file` and `line` are used only with Flags::DateTimeSource; a null file
  // stands for a caller that cannot be determined.
  void Output(std::string_view message, const char* file = nullptr, unsigned line = 0);

 private:
  std::mutex mutex_;
  std::vector<int> outputs_;
  Flags flags_;
  std::string buffer_;
};

class Logger {
 public:
  // Writes to the given file descriptors in order (the log file, then
  // standard output).
  explicit Logger(std::vector<int> outputs) : writer_(std::move(outputs), LineWriter::Flags::DateTimeSource) {}

  template <typename... Args>
  void Info(FormatAt format, const Args&... args) { Write("INFO: ", format, args...); }
  template <typename... Args>
  void Warn(FormatAt format, const Args&... args) { Write("WARN: ", format, args...); }
  template <typename... Args>
  void Error(FormatAt format, const Args&... args) { Write("ERROR: ", format, args...); }
  template <typename... Args>
  void Debug(FormatAt format, const Args&... args) { Write("DEBUG: ", format, args...); }

 private:
  friend base::Error InitLogger(const std::string& path);

  template <typename... Args>
  void Write(std::string_view level, const FormatAt& format, const Args&... args) {
    std::string message(level);
    base::FormatTo(message, format.format, args...);
    writer_.Output(message, format.where.file_name(), format.where.line());
  }

  LineWriter writer_;
};

// The process-wide application log. Until InitLogger succeeds it writes to
// standard output alone.
extern Logger Log;

// Opens (creating, never truncating) the log file for appending and makes it
// the first output of Log. The folder "log" is created first, whatever `path`
// says. On failure Log stays as it was.
base::Error InitLogger(const std::string& path);

// The plain line logger on standard error: "YYYY/MM/DD HH:MM:SS message".
class StdErrLogger {
 public:
  explicit StdErrLogger(int fd = 2) : writer_({fd}, LineWriter::Flags::DateTime) {}

  // The operands in their default text form, separated by one blank.
  template <typename... Args>
  void Println(const Args&... args) { writer_.Output(base::Join(args...)); }

  template <typename... Args>
  void Printf(FormatAt format, const Args&... args) { writer_.Output(base::Format(format.format, args...)); }

 private:
  LineWriter writer_;
};

extern StdErrLogger StdErr;

}  // namespace logger
