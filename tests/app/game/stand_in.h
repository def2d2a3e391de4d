#pragma once
// Stand-in programs for the game and the launcher: executable shell scripts
// that append one record per start (working directory, arguments, where
// their standard streams lead) to a file, and the reading of those records.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace stand_in {

struct Start {
  std::string workingDirectory;
  std::vector<std::string> args;
  std::string streams;  // standard input, output and error, blank-separated
};

// Writes an executable script at `program` that records each start in `records`.
inline void Write(const std::filesystem::path& program, const std::filesystem::path& records) {
  std::string script =
      "#!/bin/sh\nPATH=/usr/bin:/bin\n"
      "in=$(readlink /proc/$$/fd/0); out=$(readlink /proc/$$/fd/1); err=$(readlink /proc/$$/fd/2)\n"
      "record=\"cwd=$(pwd -P)\"\n"
      "for a in \"$@\"; do record=\"$record\n"
      "arg=$a\"; done\n"
      "printf '%s\\nstreams=%s %s %s\\nend\\n' \"$record\" \"$in\" \"$out\" \"$err\" >> '" +
      records.string() + "'\n";
  std::filesystem::create_directories(program.parent_path());
  testing_support::WriteFile(program, script);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                            std::filesystem::perms::others_exec);
}

inline std::vector<Start> Read(const std::filesystem::path& records) {
  std::vector<Start> starts;
  std::ifstream in(records);
  Start current;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("cwd=", 0) == 0)
      current.workingDirectory = line.substr(4);
    else if (line.rfind("arg=", 0) == 0)
      current.args.push_back(line.substr(4));
    else if (line.rfind("streams=", 0) == 0)
      current.streams = line.substr(8);
    else if (line == "end")
      starts.push_back(std::exchange(current, Start{}));
  }
  return starts;
}

// The records once there are at least `count` of them (or after a while,
// whatever there is: the caller's expectation then fails).
inline std::vector<Start> WaitFor(const std::filesystem::path& records, std::size_t count) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<Start> starts = Read(records);
  while (starts.size() < count && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    starts = Read(records);
  }
  return starts;
}

}  // namespace stand_in
