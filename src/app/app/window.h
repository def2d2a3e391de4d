#pragma once

namespace app {

// The entry's hand-over to the launcher window; returns when it has closed.
void ExecLauncher();

}  // namespace app
