#include "support/publisher.h"

#include <regex>
#include <stdexcept>

#include "app/app/build_config.h"

namespace publisher_testing {

namespace {

constexpr char kLocalPrefix[] = "127.0.0.1:";

// The bound for each publish run made here.
testing_support::ProcessOptions quick() {
  testing_support::ProcessOptions options;
  options.timeout = std::chrono::seconds(120);
  return options;
}

}  // namespace

int CompiledInPort() {
  std::string host = app::build::kAPIHost;
  if (host != app::build::kDownloadHost || host != app::build::kReportHost) return 0;
  if (host.rfind(kLocalPrefix, 0) != 0) return 0;
  return std::stoi(host.substr(sizeof kLocalPrefix - 1));
}

testing_support::ProcessResult Publish(const std::filesystem::path& root, const Version& version) {
  std::vector<std::string> command = {PUBLISHER_EXE,   "publish",  "--root",       root.string(), "--product",
                                      version.product, "--branch", version.branch, "--version",   version.version};
  if (version.notes) {
    command.push_back("--notes");
    command.push_back(version.notes->string());
  }
  command.push_back(version.source.string());
  return testing_support::RunProcess(command, quick());
}

Server::Server(const std::filesystem::path& root, int port)
    : process_({PUBLISHER_EXE, "serve", "--host", "127.0.0.1", "--port", std::to_string(port), "--root", root.string()},
               {}) {
  // On failure the whole output so far goes into the exception, so the reason the server did not
  // start shows in the test's failure.
  if (!process_.WaitForLine("publisher: listening on", std::chrono::seconds(20))) {
    std::string output;
    for (const auto& line : process_.Lines()) output += line + "\n";
    throw std::runtime_error("the publisher did not start:\n" + output);
  }
}

std::vector<std::string> Server::ReportEvents() {
  // Unlike the anchored pattern of the free ReportEvents, \b lets "event=" stand anywhere in a
  // line, so any line with it counts.
  static const std::regex event(R"(\bevent=([A-Za-z_]+))");
  std::vector<std::string> events;
  for (const auto& line : Lines()) {
    std::smatch match;
    if (std::regex_search(line, match, event)) events.push_back(match[1]);
  }
  return events;
}

}  // namespace publisher_testing
