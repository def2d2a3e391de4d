#pragma once
#include <string>

#include "command_line.h"
#include "platform/base/error.h"

namespace publisher {

// Lays out one version below the publisher's folder (its files, manifest.json
// and, for the launcher, versionlog/log.htm) and records it as the latest of
// its product and branch. A version published again is replaced whole; the
// served folder changes in one step. `summary` tells what was published.
base::Error Publish(const PublishOptions& options, std::string& summary);

}  // namespace publisher
