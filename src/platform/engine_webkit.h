#pragma once
// The real engine: a GTK window holding a WebKitGTK web view.
#include <memory>

#include "platform/engine.h"

namespace platform {

std::shared_ptr<Engine> NewWebKitEngine();

}  // namespace platform
