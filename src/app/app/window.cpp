#include "app/app/window.h"

namespace app {

// The window arrives with the UI engine; until then there is nothing to show.
void ExecLauncher() {}

}  // namespace app
