#pragma once
// Helpers of the file_utils tests: capturing the standard-error line logger,
// running code where permissions stop reads, and a temporary working folder.
#include <fcntl.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace file_test {

// The texts of the standard-error lines that `body` writes, each checked for
// and stripped of its "YYYY/MM/DD HH:MM:SS " start; a line without it is kept
// whole with a "!" in front, so that a comparison shows it.
inline std::vector<std::string> StdErrLines(const std::function<void()>& body) {
  char name[] = "/tmp/stderr-capture-XXXXXX";
  int capture = ::mkstemp(name);
  if (capture < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(name);
  int saved = ::dup(STDERR_FILENO);
  ::dup2(capture, STDERR_FILENO);
  body();
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);

  std::string text(static_cast<std::size_t>(::lseek(capture, 0, SEEK_END)), '\0');
  if (::pread(capture, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) text.clear();
  ::close(capture);

  static const std::regex stamp(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d (.*))");
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::smatch match;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(std::regex_match(line, match, stamp) ? match[1].str() : "!" + line);
  }
  return lines;
}

// Runs `body` where file permissions are enforced and returns its result.
// Not as root: here. As root: in a child process that has become the user
// "nobody" (65534), after `tree` has been handed to that user so the child
// owns what it works on. Null when root could not be given up.
inline std::optional<std::string> RunWithoutRoot(const std::filesystem::path& tree,
                                                 const std::function<std::string()>& body) {
  if (::geteuid() != 0) return body();
  constexpr uid_t kNobody = 65534;
  std::error_code ec;
  ::lchown(tree.c_str(), kNobody, kNobody);
  for (auto it = std::filesystem::recursive_directory_iterator(tree, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    ::lchown(it->path().c_str(), kNobody, kNobody);
  }

  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) throw std::runtime_error("pipe failed");
  pid_t child = ::fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    ::close(pipeEnds[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0 || ::geteuid() == 0) {
      ::_exit(77);
    }
    std::string result = body();
    for (std::size_t done = 0; done < result.size();) {
      ssize_t written = ::write(pipeEnds[1], result.data() + done, result.size() - done);
      if (written <= 0) ::_exit(1);
      done += static_cast<std::size_t>(written);
    }
    ::_exit(0);
  }
  ::close(pipeEnds[1]);
  std::string result;
  char buffer[4096];
  for (ssize_t count; (count = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) result.append(buffer, count);
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the unprivileged child failed");
  return result;
}

// Makes a folder the working directory for the object's life.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::filesystem::path& path) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() { std::filesystem::current_path(saved_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  std::filesystem::path saved_;
};

// Joins texts with line ends, for compact expectations.
inline std::string Lines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace file_test
