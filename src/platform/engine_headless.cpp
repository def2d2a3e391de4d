/*
 * Implements an engine without a screen for tests. Each engine call appends one line to calls_
 * under mutex_, so a test can check their order. Schedule pushes tasks into a deque, and RunLoop
 * pops and runs them on its own thread until PostQuitMessage sets quit_. Page functions added with
 * SetPageFunction answer Call, CallNative passes a call from the page's script to the attached
 * handler, and CloseWindow destroys the window through the loop, as a real close would.
 */
#include "platform/engine_headless.h"

#include "platform/base/format.h"

namespace platform {

HeadlessEngine::HeadlessEngine() : HeadlessEngine(Settings{}) {}

HeadlessEngine::HeadlessEngine(Settings settings) : settings_(settings) {}

void HeadlessEngine::record(std::string line) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(line));
}

std::vector<std::string> HeadlessEngine::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool HeadlessEngine::Load() {
  record("Load");
  return settings_.loadable;
}

bool HeadlessEngine::SetOption(Window* window, Option option, unsigned value) {
  // For example "SetOption(null, 8, 5)" for the script features.
  record(base::Format("SetOption(%s, %d, %d)", window ? "window" : "null", static_cast<unsigned>(option), value));
  return true;
}

Window* HeadlessEngine::CreateWindow(unsigned flags, Rect frame, WindowDelegate delegate, int& lastError) {
  record(base::Format("CreateWindow(%d, %d %d %d %d)", flags, frame.left, frame.top, frame.right, frame.bottom));
  // A failure that was asked for: only the CreateWindow line is recorded, and the caller gets the
  // configured error.
  if (settings_.createWindowFails) {
    lastError = settings_.createWindowError;
    return nullptr;
  }
  // Only one window is kept; a second CreateWindow destroys the first window object.
  window_ = std::make_unique<HeadlessWindow>();
  window_->delegate = std::move(delegate);
  return window_.get();
}

bool HeadlessEngine::LoadFile(Window*, const std::string& url) {
  record(base::Format("LoadFile(%s)", url));
  return !settings_.loadFails;
}

bool HeadlessEngine::AttachEventHandler(Window* window, ScriptCallHandler handler) {
  record("AttachEventHandler");
  static_cast<HeadlessWindow*>(window)->handler = std::move(handler);
  return true;
}

void HeadlessEngine::DefineFunction(Window*, const std::string& name) {
  record(base::Format("DefineFunction(%s)", name));
}

void HeadlessEngine::SetTitle(Window*, const std::string& title) { record(base::Format("SetTitle(%s)", title)); }

void HeadlessEngine::Show(Window*) { record("Show"); }

void HeadlessEngine::PostQuitMessage(int code) {
  // Takes the lock itself instead of calling record, because mutex_ is not recursive. The notify
  // wakes RunLoop even when the queue is empty.
  std::lock_guard lock(mutex_);
  calls_.push_back(base::Format("PostQuitMessage(%d)", code));
  quit_ = true;
  quitCode_ = code;
  queued_.notify_all();
}

void HeadlessEngine::Call(Window*, const std::string& function, const std::vector<Value>& args, CallDone done) {
  PageFunction page;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(base::Format("Call(%s)", function));
    // There is no break, so the last function added under a name wins.
    for (const auto& [name, pageFunction] : pageFunctions_) {
      if (name == function) page = pageFunction;
    }
  }
  // done runs before Call returns and outside the lock, so it may call back into the engine.
  if (!page) {
    done(false, "ReferenceError: Can't find variable: " + function);
  } else if (!page(args)) {
    done(false, "the page's " + function + " failed");
  } else {
    done(true, "");
  }
}

void HeadlessEngine::SetPageFunction(const std::string& name, PageFunction function) {
  std::lock_guard lock(mutex_);
  pageFunctions_.emplace_back(name, std::move(function));
}

// Uses the same queue as hand-overs, so actions and hand-over work run in the order they were
// queued.
void HeadlessEngine::PlayOnPage(std::function<void()> action) { Schedule(std::move(action)); }

bool HeadlessEngine::CallNative(const std::string& name, const std::vector<Value>& args, Value& result) {
  record(base::Format("CallNative(%s)", name));
  // With no window or no handler the call counts as unhandled.
  if (!window_ || !window_->handler) return false;
  return window_->handler(name, args, result);
}

void HeadlessEngine::CloseWindow() {
  // Captures this, so the engine must outlive the loop.
  Schedule([this] { destroyWindow(); });
}

void HeadlessEngine::destroyWindow() {
  // A second close does nothing, so the delegate hears Destroy only once.
  if (!window_ || window_->destroyed) return;
  window_->destroyed = true;
  record("Destroy");
  if (window_->delegate) window_->delegate(WindowMessage::Destroy);
}

void HeadlessEngine::Schedule(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(task));
  queued_.notify_all();
}

int HeadlessEngine::RunLoop() {
  record("RunMessageLoop");
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      queued_.wait(lock, [this] { return quit_ || !queue_.empty(); });
      // Quit is checked before the queue: once PostQuitMessage has run, the tasks still queued
      // never run. A quit posted before the loop starts makes it return at once.
      if (quit_) return quitCode_;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs without the lock, so the task may schedule, record or quit without deadlock.
    task();
  }
}

}  // namespace platform
