#pragma once
#include "command_line.h"

namespace publisher {

// Serves the version API, the published files and the report endpoint until
// SIGTERM or SIGINT; the exit code.
int Serve(const ServeOptions& options);

}  // namespace publisher
