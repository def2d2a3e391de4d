#pragma once
// A headless engine in mainUI whose page records every event it receives,
// and a way to run update-thread work while the test's thread runs the
// message loop (page events are carried out on the main thread).
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app/window.h"
#include "platform/engine_headless.h"
#include "support/steps.h"

namespace testing_support {

struct PageEvent {
  std::string name;
  platform::Value data;
  std::chrono::steady_clock::time_point when;

  double Number(const char* key) const {
    const platform::Value* item = data.Find(key);
    return item ? item->AsFloat() : -1;
  }
  std::string Text(const char* key) const {
    const platform::Value* item = data.Find(key);
    return item ? item->AsString() : "<none>";
  }
};

class RecordingPage {
 public:
  ~RecordingPage() { app::mainUI = app::MainWindow{}; }

  // A fresh engine in mainUI with a window whose page records the events,
  // for code that runs the window's loop itself (initUI).
  std::shared_ptr<platform::HeadlessEngine> FreshEngine() {
    auto engine = std::make_shared<platform::HeadlessEngine>();
    platform::UseEngine(engine);
    platform::LoadEngine();
    int lastError = 0;
    app::mainUI.engine = engine.get();
    app::mainUI.window = engine->CreateWindow(0, {}, nullptr, lastError);
    engine->SetPageFunction("postEvent", [this](const std::vector<platform::Value>& args) {
      if (beforeEvent_) beforeEvent_(args.at(0).AsString());
      // A row of "download" events is one step.
      if (steps_) steps_->Record("event " + args.at(0).AsString(), args.at(0).AsString() == "download");
      std::lock_guard lock(mutex_);
      events_.push_back({args.at(0).AsString(), args.at(1), std::chrono::steady_clock::now()});
      return true;
    });
    engine_ = engine;  // kept: the window's last values may still be read
    return engine;
  }

  // Runs `work` on a thread of its own (the update thread) while this thread
  // runs the message loop of a fresh window; returns when the work is done.
  // Events accumulate over runs.
  void RunOnUpdateThread(const std::function<void()>& work) {
    auto engine = FreshEngine();
    std::thread thread([&] {
      work();
      engine->PlayOnPage([&] { engine->PostQuitMessage(0); });
    });
    engine->RunMessageLoop();
    thread.join();
    app::mainUI = app::MainWindow{};
  }

  // Called on the main thread with each event's name before the event is
  // recorded; set it before the update thread starts.
  void BeforeEvent(std::function<void(const std::string& name)> hook) { beforeEvent_ = std::move(hook); }

  // From now on each event is also the step "event <name>"; set it before
  // the update thread starts.
  void RecordInto(Steps& steps) { steps_ = &steps; }

  std::vector<PageEvent> Events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<PageEvent> Events(const std::string& name) const {
    std::vector<PageEvent> named;
    for (const PageEvent& event : Events()) {
      if (event.name == name) named.push_back(event);
    }
    return named;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::shared_ptr<platform::HeadlessEngine> engine_;
  std::function<void(const std::string& name)> beforeEvent_;
  Steps* steps_ = nullptr;
  mutable std::mutex mutex_;
  std::vector<PageEvent> events_;
};

}  // namespace testing_support
