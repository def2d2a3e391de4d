/*
 * Builds the launcher's window. It loads the UI engine, creates the main window and loads the page
 * chosen by branch. It then registers the native functions the page may call, starts the update
 * run on a detached thread and blocks in the message loop. mainUI is filled before defineWinFunc
 * registers the functions and before the update thread starts, so both read it without locking.
 * Destroying the window posts the quit message that ends the loop.
 */
#include "app/app/window.h"

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "app/action_log/action_log.h"
#include "app/app/settings.h"
#include "app/app/update.h"
#include "app/logger/logger.h"
#include "app/utils/game.h"
#include "app/utils/process.h"

namespace app {

MainWindow mainUI;
void (*updateRun)() = update;

namespace {

constexpr unsigned kScriptRuntimeFeatures =
    platform::kAllowFileIO | platform::kAllowSocketIO | platform::kAllowEval | platform::kAllowSysInfo;
constexpr unsigned kWindowFlags = platform::kWindowTitleBar | platform::kWindowResizeable | platform::kWindowControls |
                                  platform::kWindowMain | platform::kWindowEnableDebug;
constexpr platform::Rect kWindowFrame{0, 0, 300, 400};

bool windowDelegate(platform::WindowMessage message) {
  if (message != platform::WindowMessage::Destroy) return false;
  mainUI.engine->PostQuitMessage(0);
  return true;
}

bool handleScriptCall(const std::string& name, const std::vector<platform::Value>& args, platform::Value& result) {
  auto function = mainUI.functions.find(name);
  // A name missing from mainUI.functions returns false and leaves result untouched.
  if (function == mainUI.functions.end()) return false;
  result = function->second(args);
  return true;
}

void defineFunction(const std::string& name, ScriptFunction function) {
  // The event handler is attached once, when the first function goes into an empty table. initUI
  // clears the table before defineWinFunc, so each new window gets its handler attached.
  if (mainUI.functions.empty()) mainUI.engine->AttachEventHandler(mainUI.window, handleScriptCall);
  mainUI.functions[name] = function;
  mainUI.engine->DefineFunction(mainUI.window, name);
}

}  // namespace

void initUI() {
  platform::Engine* engine = platform::LoadEngine();
  if (!engine) {
    platform::ShowMessageBox("Sciter engine not found, quiting", "Error");
    std::_Exit(-1);
  }
  engine->SetOption(nullptr, platform::Option::ScriptRuntimeFeatures, kScriptRuntimeFeatures);

  int lastError = 0;
  platform::Window* window = engine->CreateWindow(kWindowFlags, kWindowFrame, windowDelegate, lastError);
  if (!window) throw std::runtime_error(base::Format("Sciter CreateWindow failed [%d]", lastError));
  mainUI.engine = engine;
  mainUI.window = window;
  mainUI.functions.clear();

  engine->SetOption(window, platform::Option::DebugMode, 0);

  // Only the branch windows_zelk, the built-in default, gets its own page. Any other branch read
  // from conf.json gets index.htm.
  std::string indexFile = AppBranch == "windows_zelk" ? "file:./res/view/index_zelk.htm" : "file:./res/view/index.htm";
  if (!engine->LoadFile(window, indexFile)) {
    // A page that fails to load is only logged: the window is still shown and the update still
    // runs.
    logger::Log.Error("Can not load file, error: %s", base::Format("LoadFile with: %s failed", indexFile));
  }

  defineWinFunc();

  // Nothing waits for the run: the window's close and restart end the
  // process under it, wherever it is.
  std::thread(updateRun).detach();

  engine->SetTitle(window, "Morvenhold");
  engine->Show(window);
  engine->RunMessageLoop();
}

void defineWinFunc() {
  defineFunction("launch", launch);
  defineFunction("restart", restart);
}

platform::Value launch(const std::vector<platform::Value>&) {
  logger::Log.Info("start the game");
  action_log::ActionLog.Launch(AppVersion.Load());
  utils::startGame();
  return platform::Value();
}

platform::Value restart(const std::vector<platform::Value>&) {
  logger::Log.Info("restart the launcher");
  // The window answers nothing while the close report is waited for.
  action_log::ActionLog.Close(AppVersion.Load());
  utils::startLauncher();
  // std::_Exit ends the process at once, without unwinding the message loop or stopping the
  // detached update thread.
  std::_Exit(0);
}

void ExecLauncher() { initUI(); }

}  // namespace app
