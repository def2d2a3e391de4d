#include "app/utils/process.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

#include "app/logger/logger.h"
#include "platform/process.h"
#include "platform/system.h"

namespace utils {

namespace {

constexpr const char* kLauncherImage = "QRVLauncher.exe";

// The user text lives in a buffer of 128 UTF-16 units, terminator included.
constexpr std::size_t kUserBufferUnits = 128;

std::size_t Utf16Units(const std::string& text) {
  std::size_t units = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) units += 1;  // a lead byte or an ASCII character
    if ((c & 0xF8) == 0xF0) units += 1;  // four-byte sequences need a surrogate pair
  }
  return units;
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

bool ProcExits(const std::string& strExeName) {
  logger::Log.Info("check if %s has been launched", strExeName);
  // The task list cannot fail in a way worth reporting: whatever it gave is used.
  std::string taskList = platform::TaskList();

  platform::RunResult found;
  platform::StartOptions findOptions{
      .args = {"-a", "-F", "-e", strExeName}, .workingDirectory = {}, .hideWindow = true};
  if (base::Error error = platform::Run("grep", findOptions, taskList, true, found)) {
    logger::Log.Info("cmd combinedOutput error: %s. stderr: %s", error, found.errorOutput);
  }
  const std::string& processList = found.output;

  bool running;
  if (strExeName == kLauncherImage) {
    // Our own process is one of the lines: only a second one counts.
    std::size_t first = processList.find(strExeName);
    running = first != std::string::npos && processList.rfind(strExeName) != first;
  } else {
    running = processList.find(strExeName) != std::string::npos;
  }
  if (!running) return false;
  logger::Log.Info("%s", strExeName + " has been started");
  logger::Log.Info("%s", processList);
  return true;
}

base::Error startLauncher() {
  base::Error error = platform::Start(kLauncherImage, {.args = {""}, .workingDirectory = {}, .hideWindow = true});
  if (error) logger::Log.Error("Start Launcher error: %s", error);
  return error;
}

bool IsExist(const std::string& fileAddr) {
  struct stat info;
  if (::stat(fileAddr.c_str(), &info) == 0) return true;
  return errno == EEXIST || errno == ENOTEMPTY;
}

std::string GetUserName() {
  // Linux names the user in USER; USERNAME, where set, comes first.
  std::string name = Environment("USERNAME");
  if (name.empty()) name = Environment("USER");
  std::size_t nameUnits = Utf16Units(name);
  // A name that does not fit the buffer with its terminator is not read.
  if (name.empty() || nameUnits >= kUserBufferUnits) return {};
  // The name and its '@' fill the buffer: no room is left for a domain.
  if (nameUnits + 1 == kUserBufferUnits) return name;
  std::string domain = Environment("USERDOMAIN");
  std::size_t roomForDomain = kUserBufferUnits - 1 - nameUnits;  // terminator included
  if (Utf16Units(domain) + 1 > roomForDomain) domain.clear();
  return name + "@" + domain;
}

std::string GetSystemVersion() { return platform::SystemVersion(); }

}  // namespace utils
