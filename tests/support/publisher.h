#pragma once
// The built local publisher (PUBLISHER_EXE): versions published into a
// folder, and the server over that folder on the port the launcher build has
// compiled in.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/run_process.h"

namespace publisher_testing {

// The one port of 127.0.0.1 that this launcher build has compiled in for its
// API, download and report servers; 0 when the build points elsewhere.
int CompiledInPort();

struct Version {
  std::string product;  // "qrv" or "launcher"
  std::string branch;   // the distribution branch, such as "windows_prod"
  std::string version;  // A.B.C.D
  std::filesystem::path source;
  std::optional<std::filesystem::path> notes;
};

// Publishes a version into `root`; the publisher's result.
testing_support::ProcessResult Publish(const std::filesystem::path& root, const Version& version);

// `publisher serve` over `root`, ready when constructed (throws otherwise).
class Server {
 public:
  Server(const std::filesystem::path& root, int port);

  // The standard output so far: one line per report, among others.
  std::vector<std::string> Lines() { return process_.Lines(); }
  // The `event` of each report printed so far, in order.
  std::vector<std::string> ReportEvents();

 private:
  testing_support::BackgroundProcess process_;
};

}  // namespace publisher_testing
