#include "app/logger/logger.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace logger {

Logger Log({STDOUT_FILENO});
StdErrLogger StdErr;

namespace {

void AppendTwoDigits(std::string& out, int value) {
  out.push_back(static_cast<char>('0' + value / 10 % 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// The longest line written, date and suffix included, line end not.
constexpr std::size_t kMaxLineBytes = 64 * 1024;

std::size_t decimalDigits(std::size_t value) {
  std::size_t digits = 1;
  while (value >= 10) {
    value /= 10;
    ++digits;
  }
  return digits;
}

// Appends message (without its own line end) to out, cut so that out stays
// within kMaxLineBytes: a text of unknown size (a key, a server's reply)
// never writes more than that. The cut falls before a UTF-8 sequence, never
// inside one, and the line ends with "... (N bytes not shown)".
void appendBounded(std::string& out, std::string_view message) {
  if (out.size() + message.size() <= kMaxLineBytes) {
    out.append(message);
    return;
  }
  static constexpr std::string_view kOpen = "... (", kClose = " bytes not shown)";
  const std::size_t room = kMaxLineBytes - std::min(out.size(), kMaxLineBytes);
  // The count's width decides how much is kept; the narrowest that holds it.
  std::size_t kept = 0;
  for (std::size_t width = 1; width <= 20; ++width) {
    std::size_t suffix = kOpen.size() + width + kClose.size();
    kept = room > suffix ? room - suffix : 0;
    while (kept > 0 && (static_cast<unsigned char>(message[kept]) & 0xC0) == 0x80) --kept;
    if (decimalDigits(message.size() - kept) <= width) break;
  }
  out.append(message.substr(0, kept));
  out.append(kOpen);
  out.append(std::to_string(message.size() - kept));
  out.append(kClose);
}

// Returns false unless the whole text went out in one write.
bool WriteAll(int fd, std::string_view text) {
  ssize_t written;
  do {
    written = ::write(fd, text.data(), text.size());
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(text.size());
}

}  // namespace

void LineWriter::SetOutputs(std::vector<int> outputs) {
  std::lock_guard lock(mutex_);
  outputs_ = std::move(outputs);
}

void LineWriter::Output(std::string_view message, const char* file, unsigned line) {
  // The clock is read before the lock, so lines of different threads may
  // stand slightly out of time order.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);

  std::lock_guard lock(mutex_);
  buffer_.clear();
  buffer_.append(std::to_string(local.tm_year + 1900));
  buffer_.push_back('/');
  AppendTwoDigits(buffer_, local.tm_mon + 1);
  buffer_.push_back('/');
  AppendTwoDigits(buffer_, local.tm_mday);
  buffer_.push_back(' ');
  AppendTwoDigits(buffer_, local.tm_hour);
  buffer_.push_back(':');
  AppendTwoDigits(buffer_, local.tm_min);
  buffer_.push_back(':');
  AppendTwoDigits(buffer_, local.tm_sec);
  buffer_.push_back(' ');
  if (flags_ == Flags::DateTimeSource) {
    std::string_view name = file ? file : "???";
    if (auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    buffer_.append(name);
    buffer_.push_back(':');
    buffer_.append(std::to_string(file ? line : 0));
    buffer_.append(": ");
  }
  if (message.ends_with('\n')) message.remove_suffix(1);
  appendBounded(buffer_, message);
  buffer_.push_back('\n');
  for (int fd : outputs_) {
    if (!WriteAll(fd, buffer_)) break;
  }
}

base::Error InitLogger(const std::string& path) {
  ::mkdir("log", 0777);
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
  if (fd < 0) return base::Error("open " + path + ": " + std::strerror(errno));
  Log.writer_.SetOutputs({fd, STDOUT_FILENO});
  return {};
}

}  // namespace logger
