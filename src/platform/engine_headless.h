#pragma once
// An engine without a screen, for tests: it records every engine call in
// order, runs its message loop over a queue of its own, and plays a page
// written in C++ (its global functions, and its calls of native functions).
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/engine.h"

namespace platform {

class HeadlessEngine : public Engine {
 public:
  struct Settings {
    bool loadable = true;  // false: the engine cannot be loaded
    bool createWindowFails = false;
    int createWindowError = 0;  // the reason given when creation fails
    bool loadFails = false;     // LoadFile reports failure
  };

  // A global function of the page: receives the arguments and answers
  // whether it exists and returned (false: the call fails). Runs on the main
  // thread.
  using PageFunction = std::function<bool(const std::vector<Value>& args)>;

  HeadlessEngine();
  explicit HeadlessEngine(Settings settings);

  // Gives the page a global function; before or during the loop.
  void SetPageFunction(const std::string& name, PageFunction function);
  // Runs `action` on the main thread inside the loop, as the page's script
  // would run on a click; any thread.
  void PlayOnPage(std::function<void()> action);
  // The page's script calling a native function of its window; main thread.
  // False when the call is not handled.
  bool CallNative(const std::string& name, const std::vector<Value>& args, Value& result);
  // The player closing the window; any thread.
  void CloseWindow();

  // The engine calls so far, each as one line, e.g. "SetTitle(Morvenhold)".
  std::vector<std::string> Calls() const;

  bool SetOption(Window* window, Option option, unsigned value) override;
  Window* CreateWindow(unsigned flags, Rect frame, WindowDelegate delegate, int& lastError) override;
  bool LoadFile(Window* window, const std::string& url) override;
  bool AttachEventHandler(Window* window, ScriptCallHandler handler) override;
  void DefineFunction(Window* window, const std::string& name) override;
  void SetTitle(Window* window, const std::string& title) override;
  void Show(Window* window) override;
  void PostQuitMessage(int code) override;
  void Call(Window* window, const std::string& function, const std::vector<Value>& args, CallDone done) override;

 protected:
  bool Load() override;
  void Schedule(std::function<void()> task) override;
  int RunLoop() override;

 private:
  struct HeadlessWindow : Window {
    WindowDelegate delegate;
    ScriptCallHandler handler;
    bool destroyed = false;
  };

  void record(std::string line);
  void destroyWindow();

  const Settings settings_;
  mutable std::mutex mutex_;  // guards calls_, queue_, quit_ and pageFunctions_
  std::condition_variable queued_;
  std::vector<std::string> calls_;
  std::deque<std::function<void()>> queue_;
  bool quit_ = false;
  int quitCode_ = 0;
  std::vector<std::pair<std::string, PageFunction>> pageFunctions_;
  std::unique_ptr<HeadlessWindow> window_;
};

}  // namespace platform
