/*
 * Runs the built publisher's publish command with a ten-minute bound and picks report events out
 * of a server's output. CompiledInPort derives the local port from the hosts compiled into the
 * launcher build.
 */
#include "support/publish.h"

#include <regex>
#include <sstream>

#include "app/app/build_config.h"

namespace publisher_testing {

namespace {

constexpr char kLocalPrefix[] = "127.0.0.1:";

}  // namespace

int CompiledInPort() {
  std::string host = app::build::kAPIHost;
  // All three hosts must be the very same string, or there is no single port to give.
  if (host != app::build::kDownloadHost || host != app::build::kReportHost) return 0;
  if (host.rfind(kLocalPrefix, 0) != 0) return 0;
  return std::stoi(host.substr(sizeof kLocalPrefix - 1));
}

testing_support::ProcessResult Publish(const std::filesystem::path& root, const Version& version) {
  std::vector<std::string> command = {PUBLISHER_EXE,   "publish",  "--root",       root.string(), "--product",
                                      version.product, "--branch", version.branch, "--version",   version.version};
  // The option is passed only when notes are set; the source folder always goes last, as the
  // positional argument.
  if (version.notes) {
    command.push_back("--notes");
    command.push_back(version.notes->string());
  }
  command.push_back(version.source.string());
  testing_support::ProcessOptions options;
  options.timeout = std::chrono::minutes(10);  // a benchmark's game is large
  return testing_support::RunProcess(command, options);
}

std::vector<std::string> ReportEvents(const std::string& output) {
  // Anchored at the line start, and the name takes only letters and underscores: "report:
  // event=play_x extra" gives "play_x".
  static const std::regex event(R"(^report: event=([A-Za-z_]+))");
  std::vector<std::string> events;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, event)) events.push_back(match[1]);
  }
  return events;
}

}  // namespace publisher_testing
