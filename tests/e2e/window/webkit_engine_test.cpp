// The WebKitGTK engine in this process, with pages written for the test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "app/app/window.h"
#include "app/event/event.h"
#include "e2e/window/on_display.h"
#include "platform/engine.h"
#include "support/temp_dir.h"

namespace {

using platform::Value;
using testing::ElementsAre;
using testing::HasSubstr;

// A real window showing `page`; the page reports through its native
// function report(text). `sender` runs on another thread while the loop
// runs; the loop ends once the page has made `reportCount` reports.
class RealPage {
 public:
  // Builds the page in the order the engine needs: the page file is written first, then the window
  // is created, options are set and the file is loaded, and the native functions are defined
  // before the window is shown. Any step that fails throws, so a test never goes on without a
  // working page.
  explicit RealPage(const std::string& page) {
    dir_.Write("page.htm", page);
    engine_ = platform::LoadEngine();
    if (!engine_) throw std::runtime_error("no engine");
    int lastError = 0;
    window_ = engine_->CreateWindow(
        platform::kWindowTitleBar | platform::kWindowResizeable, {0, 0, 300, 400},
        [this](platform::WindowMessage) {
          engine_->PostQuitMessage(0);
          return true;
        },
        lastError);
    if (!window_) throw std::runtime_error("no window");
    engine_->SetOption(nullptr, platform::Option::ScriptRuntimeFeatures, 15);
    if (!engine_->LoadFile(window_, "file:" + (dir_ / "page.htm").string())) throw std::runtime_error("no page");
    // A report appends its first argument as text, or an empty string when it has none. An echo
    // answers with an object holding count and one argN per argument, so echo(7, 'x') gives
    // {count:2, arg0:7, arg1:"x"}. Any other name returns false, which the page sees as a refused
    // call (the test further down expects "unknown refused").
    engine_->AttachEventHandler(
        window_, [this](const std::string& name, const std::vector<Value>& args, Value& result) {
          if (name == "report") {
            reports_.push_back(args.empty() ? "" : args[0].ToString());
            return true;
          }
          if (name == "echo") {
            result.SetValueToKey(Value::String("count"), Value::Int(static_cast<std::int32_t>(args.size())));
            for (std::size_t i = 0; i < args.size(); ++i) {
              result.SetValueToKey(Value::String("arg" + std::to_string(i)), args[i]);
            }
            return true;
          }
          return false;
        });
    // Only these two names become functions in the page; the handler above is then picked by the
    // name of the call.
    engine_->DefineFunction(window_, "report");
    engine_->DefineFunction(window_, "echo");
    // Installed as the launcher's main window, which is the window that the event posts in the
    // tests below reach.
    app::mainUI = app::MainWindow{engine_, window_, {}};
    engine_->Show(window_);
  }

  // The sender runs first on the worker thread while this thread runs the message loop. The worker
  // then polls the report count until it reaches reportCount or 20 seconds pass, and posts the
  // quit itself. If the page reports too little, the shorter list is returned and the test's
  // expectation shows what is missing.
  std::vector<std::string> Run(std::size_t reportCount, std::function<void()> sender) {
    std::thread thread([&] {
      sender();
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      std::size_t seen = 0;
      while (seen < reportCount && std::chrono::steady_clock::now() < deadline) {
        // The count is read inside the loop's own thread so that reports_ is touched only where
        // the handler writes it.
        engine_->InvokeAndWait([&](std::function<void()> done) {
          seen = reports_.size();
          done();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      // The quit is posted from within the loop's thread, so RunMessageLoop returns after the
      // worker's last poll.
      engine_->InvokeAndWait([&](std::function<void()> done) {
        engine_->PostQuitMessage(0);
        done();
      });
    });
    engine_->RunMessageLoop();
    // The worker captures sender and reportCount by reference, so it must finish before Run
    // returns.
    thread.join();
    return reports_;
  }

 private:
  testing_support::TempDir dir_;
  platform::Engine* engine_ = nullptr;
  platform::Window* window_ = nullptr;
  std::vector<std::string> reports_;  // main thread
};

// The page reports the event name, the data as JSON and the JavaScript type of each value in
// order. A test therefore sees both the exact text and whether a number arrived as a number rather
// than as a string.
constexpr char kReportingPage[] = R"(<!doctype html><meta charset="utf-8"><body><script>
function postEvent(name, data) {
  const types = Object.values(data).map(v => typeof v).join(',');
  report(name + ' ' + JSON.stringify(data) + ' ' + types);
}
</script></body>)";

// 2147483647 is the largest 32-bit int, and 5000000000 needs more than 32 bits; both must arrive
// as exact numbers.
TEST(WebKitEngine, EventsReachThePageInOrderWithExactValues) {
  RUN_ON_DISPLAY();
  RealPage page(kReportingPage);
  // The first posts are made while the page still loads: they wait for it.
  auto reports = page.Run(8, [] {
    event::localVersion.postEvent("0.0.0.0");
    event::ready.postEvent("1.2.3.4", 2147483647);
    event::ready.postEvent("1.2.3.4", 5000000000LL);
    event::download.postEvent(5000000000LL, 6000000000LL, 1234.5);
    event::download.postEvent(1, 0, 1.0);  // posts nothing
    event::play.postEvent("1.0.0.0", "1.2.3.4");
    event::errorTip.postEvent("网络连接有误", "请检查网络连接，再尝试重新启动游戏。");
    // The length is given so that the NUL byte and the text after it stay in the string.
    event::localVersion.postEvent(std::string("1.\xff.0\0tail", 10));
    // A quote, a backslash, a closing script tag and a newline must arrive as data and not end the
    // string or the script.
    event::errorTip.postEvent("quote \" back \\ </script>", "line\nend");
  });
  EXPECT_THAT(
      reports,
      ElementsAre(
          R"(local-version {"localVersion":"0.0.0.0"} string)",
          R"(ready {"remoteVersion":"1.2.3.4","totalBytes":2147483647} string,number)",
          R"(ready {"remoteVersion":"1.2.3.4","totalBytes":5000000000} string,number)",
          R"(download {"downloadBytes":5000000000,"totalBytes":6000000000,"speed":1234.5} number,number,number)",
          R"(play {"localVersion":"1.0.0.0","remoteVersion":"1.2.3.4"} string,string)",
          R"(error-tip {"title":"网络连接有误","description":"请检查网络连接，再尝试重新启动游戏。"} string,string)",
          // Not UTF-8: U+FFFD; a NUL stays.
          "local-version {\"localVersion\":\"1.\xEF\xBF\xBD.0\\u0000tail\"} string",
          R"(error-tip {"title":"quote \" back \\ </script>","description":"line\nend"} string,string)"));
}

// The page throws on play, so only the two later posts report. Run waits for two reports, and the
// play failure must appear as a warning.
TEST(WebKitEngine, FailingPostsAreLoggedAndTheSenderGoesOn) {
  RUN_ON_DISPLAY();
  RealPage page(R"(<!doctype html><body><script>
function postEvent(name, data) {
  if (name === 'play') throw new Error('page fault');
  report(name);
}
</script></body>)");
  // Capture starts before Run, so the warnings written while the sender posts are caught.
  testing::internal::CaptureStdout();
  auto reports = page.Run(2, [] {
    event::play.postEvent("1.0.0.0", "1.0.0.1");
    event::localVersion.postEvent("1.0.0.0");
    event::errorTip.postEvent("t", "d");
  });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(reports, ElementsAre("local-version", "error-tip"));
  EXPECT_THAT(
      out,
      HasSubstr(
          R"(WARN: post event failed, event: play, data: {"localVersion":"1.0.0.0","remoteVersion":"1.0.0.1"}, error: SciterCall failed with function: postEvent)"));
}

// The page only reports that it has loaded. Each of the two posts must give its own warning,
// naming the event and its data.
TEST(WebKitEngine, APageWithoutPostEventGivesOneWarningPerPost) {
  RUN_ON_DISPLAY();
  RealPage page(R"(<!doctype html><body><script>report('loaded');</script></body>)");
  testing::internal::CaptureStdout();
  auto reports = page.Run(1, [] {
    event::localVersion.postEvent("1.0.0.0");
    event::ready.postEvent("1.0.0.1", 3);
  });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(reports, ElementsAre("loaded"));
  EXPECT_THAT(
      out,
      HasSubstr(
          R"(WARN: post event failed, event: local-version, data: {"localVersion":"1.0.0.0"}, error: SciterCall failed with function: postEvent)"));
  EXPECT_THAT(
      out,
      HasSubstr(
          R"(WARN: post event failed, event: ready, data: {"remoteVersion":"1.0.0.1","totalBytes":3}, error: SciterCall failed with function: postEvent)"));
}

// The two calls may answer in either order. The unknown name goes straight to the message handler
// and is refused because the handler returns false.
TEST(WebKitEngine, NativeFunctionsGetTheirArgumentsAndAnswerThePage) {
  RUN_ON_DISPLAY();
  RealPage page(R"(<!doctype html><body><script>
const sorted = o => Object.keys(o).sort().map(k => k + '=' + JSON.stringify(o[k])).join(' ');
echo(7, 'x', 2.5, {a: 1}, null).then(r => report('echo ' + sorted(r)));
window.webkit.messageHandlers.launcherNative.postMessage({name: 'unknown', args: []})
  .then(() => report('unknown answered'), () => report('unknown refused'));
</script></body>)");
  // Nothing is posted from the launcher side; the page starts both calls itself.
  auto reports = page.Run(2, [] {});
  EXPECT_THAT(reports, testing::UnorderedElementsAre(R"(echo arg0=7 arg1="x" arg2=2.5 arg3={"a":1} arg4=null count=5)",
                                                     "unknown refused"));
}

// The page may pass anything to a native function; what cannot be copied as
// plain data arrives as null, and the call always reaches the launcher.
TEST(WebKitEngine, ArgumentsThatCannotBeCopiedStillReachTheLauncher) {
  RUN_ON_DISPLAY();
  RealPage page(R"(<!doctype html><body><script>
const show = v => v === null || typeof v !== 'object' ? JSON.stringify(v)
    : '{' + Object.keys(v).sort().map(k => k + ':' + show(v[k])).join(',') + '}';
const cases = [
  ['function', [function () {}]],
  ['element', [document.body]],
  ['symbol', [Symbol('s')]],
  ['bigint', [10n]],
  ['cycle', [(() => { const o = {n: 1}; o.a = o; o.b = {c: o}; return o; })()]],
  ['throwing getter', [{get x() { throw new Error('no'); }, y: 2}]],
  ['throwing proxy', [new Proxy({}, {ownKeys() { throw new Error('no'); }})]],
  ['mixed', [1, () => 2, 'x', undefined, {f: () => 1, n: 2.5, list: [1, 'a', document.head]}]],
  ['deep', [JSON.parse('['.repeat(40) + ']'.repeat(40))]],
];
for (const [label, args] of cases) {
  echo(...args).then(r => report(label + ' ' + show(r)), e => report(label + ' refused ' + e));
}
echo(window).then(r => report('window ' + r.count + ' ' + typeof r.arg0));
</script></body>)");
  // Nine cases plus the window call give ten reports.
  auto reports = page.Run(10, [] {});
  // Objects down to the 16th level below the argument; below that, null.
  std::string deep = "{arg0:";
  for (int depth = 0; depth <= 16; ++depth) deep += "{0:";
  deep += "null" + std::string(17, '}') + ",count:1}";
  EXPECT_THAT(reports,
              testing::UnorderedElementsAre(
                  "function {arg0:null,count:1}", "element {arg0:{},count:1}", "symbol {arg0:null,count:1}",
                  "bigint {arg0:null,count:1}", "cycle {arg0:{a:null,b:{c:null},n:1},count:1}",
                  "throwing getter {arg0:{x:null,y:2},count:1}", "throwing proxy {arg0:{},count:1}",
                  R"(mixed {arg0:1,arg1:null,arg2:"x",arg3:null,arg4:{f:null,list:{0:1,1:"a",2:{}},n:2.5},count:5})",
                  "deep " + deep, "window 1 object"));
}

}  // namespace
