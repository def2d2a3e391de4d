// The cost of one page event: the hand-over from the posting thread to the
// thread that runs the engine's loop, the page's postEvent, and the way back.
// With a display (e.g. under xvfb-run) the real WebKitGTK page is measured too.
#include <benchmark/benchmark.h>

#include <future>
#include <memory>
#include <thread>

#include "app/app/window.h"
#include "app/event/event.h"
#include "platform/engine.h"
#include "platform/engine_headless.h"
#include "support/temp_dir.h"

namespace {

// An engine whose loop runs on a thread of its own, with a page whose
// postEvent does nothing.
class LoopThread {
 public:
  explicit LoopThread(std::shared_ptr<platform::Engine> chosen) {
    std::promise<bool> ready;
    thread_ = std::thread([&] {
      platform::UseEngine(std::move(chosen));
      engine_ = platform::LoadEngine();
      int lastError = 0;
      platform::Window* window = engine_ ? engine_->CreateWindow(0, {0, 0, 300, 400}, nullptr, lastError) : nullptr;
      if (!window) {
        ready.set_value(false);
        return;
      }
      dir_.Write("page.htm", "<!doctype html><script>function postEvent(name, data) {}</script>");
      engine_->LoadFile(window, "file:" + (dir_ / "page.htm").string());
      app::mainUI = app::MainWindow{engine_, window, {}};
      ready.set_value(true);
      engine_->RunMessageLoop();
    });
    ok_ = ready.get_future().get();
  }

  ~LoopThread() {
    if (ok_) {
      engine_->InvokeAndWait([this](std::function<void()> done) {
        engine_->PostQuitMessage(0);
        done();
      });
    }
    thread_.join();
    app::mainUI = app::MainWindow{};
  }

  bool Ok() const { return ok_; }

 private:
  testing_support::TempDir dir_;
  platform::Engine* engine_ = nullptr;
  std::thread thread_;
  bool ok_ = false;
};

void PostOnePage(benchmark::State& state, std::shared_ptr<platform::Engine> engine) {
  LoopThread loop(std::move(engine));
  if (!loop.Ok()) {
    state.SkipWithError("no engine (a display is needed for WebKitGTK)");
    return;
  }
  event::localVersion.postEvent("0.0.0.0");  // waits for the page to load
  std::int64_t done = 0;
  for (auto _ : state) event::download.postEvent(done += 65536, 1LL << 40, 1048576.0);
}

void BM_PostEventHeadless(benchmark::State& state) {
  auto engine = std::make_shared<platform::HeadlessEngine>();
  engine->SetPageFunction("postEvent", [](const std::vector<platform::Value>&) { return true; });
  PostOnePage(state, engine);
}
BENCHMARK(BM_PostEventHeadless)->UseRealTime();

void BM_PostEventWebKit(benchmark::State& state) { PostOnePage(state, nullptr); }
BENCHMARK(BM_PostEventWebKit)->UseRealTime()->Iterations(500);

}  // namespace
