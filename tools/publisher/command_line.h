#pragma once
// The publisher's command line: the commands, their options and the checks
// made before anything is touched.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/error.h"

namespace publisher {

struct ServeOptions {
  std::string host = "127.0.0.1";
  int port = 18480;  // 0: any free port, shown in the listening line
  std::string root = "publisher";
  std::string downloadHost;  // the version replies' download_host; empty: this server
  std::int64_t rate = 0;     // bytes per second of each file transfer; 0: as fast as it goes
};

struct PublishOptions {
  std::string root;
  std::string product;  // "qrv" or "launcher"
  std::string branch;   // a distribution branch
  std::string version;  // four decimal numbers joined by dots
  std::string notes;    // the update notes (launcher only); empty: none
  std::string source;   // the folder whose files make the version
  std::string buildType = "shipping";
  std::string os = "windows";
  std::string arch = "amd64";
  bool force = false;   // publishes a source that would make launchers delete what they installed
};

struct CommandLine {
  enum class Command { Help, Serve, Publish };
  Command command = Command::Help;
  ServeOptions serve;
  PublishOptions publish;
};

extern const char kUsage[];

// The command and its options from the arguments after the program name. A
// failure's message says what is wrong, for standard error.
base::Error ParseCommandLine(const std::vector<std::string>& args, CommandLine& commandLine);

}  // namespace publisher
