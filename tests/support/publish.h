#pragma once
// Versions published with the built publisher (PUBLISHER_EXE), and what the
// launcher build needs of the publisher's server.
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

// The `event` of each report line in the server's output, in order.
std::vector<std::string> ReportEvents(const std::string& output);

}  // namespace publisher_testing
