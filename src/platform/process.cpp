/*
 * Starts other programs with a Windows-style lookup: a bare name is searched in a first folder and
 * then each PATH folder, trying the extensions from PATHEXT, and Spawn hands the result to
 * posix_spawn with the three standard streams set up, every other descriptor closed and signals
 * reset. Start gives the child the null device and reaps it on a detached thread; Run connects
 * pipes, feeds the given input while collecting standard output and error, and waits for the exit
 * status, which ExitFailure turns into an error.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/base/format.h"

// The launcher's own environment, passed unchanged to each spawned program.
extern char** environ;

namespace platform {

namespace {

bool IsFileNotFolder(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool IsExecutableFile(const std::string& path) { return IsFileNotFolder(path) && ::access(path.c_str(), X_OK) == 0; }

std::vector<std::string> SearchExtensions() {
  std::vector<std::string> extensions;
  const char* value = std::getenv("PATHEXT");
  std::string text = value ? value : "";
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // PATHEXT is lowercased and split on ';', each entry given a leading dot and empty ones dropped:
  // "EXE;;.Bat" gives .exe and .bat; with nothing left the four defaults apply.
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(start, end - start);
    if (!item.empty()) extensions.push_back(item.front() == '.' ? item : "." + item);
    start = end + 1;
  }
  if (extensions.empty()) extensions = {".com", ".exe", ".bat", ".cmd"};
  return extensions;
}

std::vector<std::string> SearchFolders(const std::string& first) {
  // The first folder always leads; PATH entries are split on ':' and empty ones are skipped.
  std::vector<std::string> folders = {first};
  const char* value = std::getenv("PATH");
  std::string text = value ? value : "";
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(':', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) folders.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return folders;
}

// Writes to a closed pipe must fail with EPIPE, not end the launcher.
void IgnoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&actions_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions_); }
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// What the launcher set up for itself (an ignored SIGPIPE, a thread's blocked
// signals) is not the new program's business: it starts with every signal at
// its default and none blocked.
class CleanSignals {
 public:
  CleanSignals() {
    posix_spawnattr_init(&attributes_);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attributes_, &all);
    posix_spawnattr_setsigmask(&attributes_, &none);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~CleanSignals() { posix_spawnattr_destroy(&attributes_); }
  const posix_spawnattr_t* Get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
};

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    // Both ends are close-on-exec, so a child gets one only through Spawn's dup2; on failure both
    // stay -1, which Run checks.
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  void CloseRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void CloseWrite() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

base::Error LookPathFrom(const std::string& name, const std::string& firstFolder, std::string& found);

// Resolves the program, then spawns it with the given standard streams
// (a negative descriptor means the null device).
base::Error Spawn(const std::string& name, const StartOptions& options, int in, int out, int err, pid_t& pid) {
  std::string found;
  std::string directory = options.workingDirectory.string();
  // The child's working directory, or the launcher's current folder when none is given, is
  // searched before PATH.
  if (base::Error lookup = LookPathFrom(name, directory.empty() ? "." : directory, found)) return lookup;
  // The child may get another working directory: hand it an absolute path.
  std::string program = found;
  if (program.front() != '/') {
    char cwd[4096];
    // If getcwd fails the path stays relative.
    if (::getcwd(cwd, sizeof cwd)) program = std::string(cwd) + "/" + found;
  }

  auto failure = [&found](int error) { return base::Error("fork/exec " + found + ": " + std::strerror(error)); };
  FileActions actions;
  const int streams[3] = {in, out, err};
  // Descriptors 0 to 2 get the caller's descriptor or /dev/null, read-only for input and
  // write-only otherwise; the copy made by dup2 lacks close-on-exec, so the pipes' ends reach the
  // child.
  for (int target = 0; target < 3; ++target) {
    if (streams[target] >= 0) {
      posix_spawn_file_actions_adddup2(actions.Get(), streams[target], target);
    } else {
      posix_spawn_file_actions_addopen(actions.Get(), target, "/dev/null", target == 0 ? O_RDONLY : O_WRONLY, 0);
    }
  }
  // The standard streams and nothing else: a descriptor some library opened
  // without close-on-exec (a report connection) must not live on in the game.
  if (int error = posix_spawn_file_actions_addclosefrom_np(actions.Get(), STDERR_FILENO + 1)) return failure(error);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(actions.Get(), directory.c_str());

  std::vector<std::string> argvText;
  // argv[0] is the name as given, not the resolved path.
  argvText.push_back(name);
  argvText.insert(argvText.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);

  CleanSignals signals;
  // posix_spawn returns an error number instead of setting errno; the child inherits the
  // launcher's environment.
  int error = ::posix_spawn(&pid, program.c_str(), actions.Get(), signals.Get(), argv.data(), environ);
  if (error != 0) return failure(error);
  return {};
}

// An exit code of 3 gives "exit status 3"; death by a signal gives its strsignal text.
base::Error ExitFailure(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return base::Error(base::Format("exit status %d", WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return base::Error(std::string("signal: ") + ::strsignal(WTERMSIG(status)));
  return base::Error("exit status unknown");
}

base::Error LookPathFrom(const std::string& name, const std::string& firstFolder, std::string& found) {
  // A name with '/' is used as it stands: no PATH search and no execute check.
  if (name.find('/') != std::string::npos) {
    if (IsFileNotFolder(name)) {
      found = name;
      return {};
    }
  } else {
    std::string base = name.substr(name.find_last_of('\\') + 1);
    bool hasExtension = base.find('.') != std::string::npos;
    std::vector<std::string> extensions = SearchExtensions();
    for (const std::string& folder : SearchFolders(firstFolder)) {
      std::string candidate = folder + "/" + name;
      // With PATHEXT unset, "game" is tried in each folder as game.com, game.exe, game.bat,
      // game.cmd, then game if executable; "game.exe" is tried first as it stands, then with each
      // extension added.
      if (hasExtension && IsFileNotFolder(candidate)) {
        found = candidate;
        return {};
      }
      for (const std::string& extension : extensions) {
        if (IsFileNotFolder(candidate + extension)) {
          found = candidate + extension;
          return {};
        }
      }
      // Programs here carry no extension; a data file of that name does not count.
      if (!hasExtension && IsExecutableFile(candidate)) {
        found = candidate;
        return {};
      }
    }
  }
  return base::Error("exec: \"" + name + "\": executable file not found in %PATH%");
}

}  // namespace

// Searches the launcher's current folder before PATH.
base::Error LookPath(const std::string& name, std::string& found) { return LookPathFrom(name, ".", found); }

base::Error Start(const std::string& name, const StartOptions& options) {
  pid_t pid;
  // A negative descriptor for all three streams: the program gets /dev/null.
  if (base::Error error = Spawn(name, options, -1, -1, -1, pid)) return error;
  // Nobody waits for the program, but its end must not leave a zombie
  // that a task list would still show as running.
  std::thread([pid] {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

base::Error Run(const std::string& name, const StartOptions& options, std::string_view input, bool combineErrorOutput,
                RunResult& result) {
  // output and errorOutput are appended to, never cleared here.
  IgnoreBrokenPipes();
  Pipe in, out, err;
  if (in.read < 0 || out.read < 0 || err.read < 0) return base::Error(std::string("pipe: ") + std::strerror(errno));
  pid_t pid;
  if (base::Error error = Spawn(name, options, in.read, out.write, err.write, pid)) return error;
  // The child's ends are closed here, or the reads below would never see end of file.
  in.CloseRead();
  out.CloseWrite();
  err.CloseWrite();
  ::fcntl(in.write, F_SETFL, O_NONBLOCK);

  // Feed and drain at once, so neither side can block the other.
  std::size_t fed = 0;
  // With no input, standard input closes at once so the child reads end of file.
  if (input.empty()) in.CloseWrite();
  while (out.read >= 0 || err.read >= 0 || in.write >= 0) {
    // A closed end is -1, which poll ignores, leaving its revents zero.
    pollfd fds[3] = {{in.write, POLLOUT, 0}, {out.read, POLLIN, 0}, {err.read, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      // Any other poll failure stops the exchange and goes on to wait for the child.
      break;
    }
    if (in.write >= 0 && fds[0].revents) {
      ssize_t n = ::write(in.write, input.data() + fed, input.size() - fed);
      if (n > 0) fed += static_cast<std::size_t>(n);
      // A hard error such as EPIPE, or everything fed, closes standard input.
      if ((n < 0 && errno != EAGAIN && errno != EINTR) || fed == input.size()) in.CloseWrite();
    }
    for (int i = 1; i < 3; ++i) {
      if (fds[i].fd < 0 || !fds[i].revents) continue;
      char buffer[8192];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        // Standard error reaches output only with combineErrorOutput, zero bytes being appended
        // otherwise, and reaches errorOutput always.
        result.output.append(buffer, i == 1 || combineErrorOutput ? static_cast<std::size_t>(n) : 0);
        if (i == 2) result.errorOutput.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        (i == 1 ? out : err).CloseRead();
      }
    }
  }
  int status = 0;
  // The child is reaped, retrying on EINTR, before its status is judged.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return base::Error(std::string("wait: ") + std::strerror(errno));
  }
  return ExitFailure(status);
}

}  // namespace platform
