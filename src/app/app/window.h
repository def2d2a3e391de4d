#pragma once
// The launcher's window: the page in a UI-engine window, the two native
// functions the page may call (launch, restart), and the message loop.
#include <map>
#include <string>
#include <vector>

#include "platform/engine.h"

namespace app {

using ScriptFunction = platform::Value (*)(const std::vector<platform::Value>& args);

// The main window with its table of native functions. Set once by initUI
// before any other thread can post to the page; only read afterwards.
struct MainWindow {
  platform::Engine* engine = nullptr;
  platform::Window* window = nullptr;
  std::map<std::string, ScriptFunction> functions;
};

extern MainWindow mainUI;

// The update run that initUI starts on a thread of its own: update, unless a
// test has put a stand-in here.
extern void (*updateRun)();

// Shows the page and runs the message loop until the window is destroyed.
// Ends the process itself when the engine cannot be loaded (exit code -1);
// throws std::runtime_error when the window cannot be created.
void initUI();

// Enters "launch" and then "restart" into mainUI's table.
void defineWinFunc();

// Native functions of the page. Their arguments are ignored.
platform::Value launch(const std::vector<platform::Value>& args);
// Never returns: files the close report, starts a new launcher, exits 0.
platform::Value restart(const std::vector<platform::Value>& args);

// The entry's hand-over to the window.
void ExecLauncher();

}  // namespace app
