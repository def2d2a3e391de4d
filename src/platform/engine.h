#pragma once
// The UI engine that shows the launcher's page: process-wide script features,
// one top-level window with its page, native functions the page's script may
// call, calls of the page's global functions, the message loop, and the
// hand-over of work from other threads to the thread that runs that loop.
//
// Two backends implement it: WebKitGTK (the real window) and a headless
// engine that records every call and plays a page written in C++ (tests).
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

// A value passed between the launcher and the page: null, a 32-bit integer,
// a 64-bit floating-point number, a text or an object (keys in the order of
// their first addition).
class Value {
 public:
  enum class Type { Null, Int, Float, String, Map };
  struct Member;

  Value() = default;  // null
  static Value Int(std::int32_t value);
  static Value Float(double value);
  // The text is made valid UTF-8: every byte that is not part of a valid
  // sequence becomes U+FFFD. NUL characters are kept.
  static Value String(std::string_view utf8);
  // An object without members.
  static Value Map();

  Type GetType() const { return type_; }
  bool IsNull() const { return type_ == Type::Null; }
  std::int32_t AsInt() const { return int_; }
  double AsFloat() const { return float_; }
  const std::string& AsString() const { return text_; }
  const std::vector<Member>& Members() const { return members_; }
  const Value* Find(std::string_view key) const;

  // Adds `item` under the text `key` (replacing an earlier item of that key);
  // a null value becomes an object first. Refused (false) when `key` is not a
  // text or this value is neither null nor an object.
  bool SetValueToKey(const Value& key, Value item);

  // The simple text form: a text as it is, anything else as its JSON.
  std::string ToString() const;
  // JSON; a number that is not finite is written as null.
  std::string ToJson() const;

  friend bool operator==(const Value& a, const Value& b);

 private:
  void AppendJson(std::string& out) const;

  Type type_ = Type::Null;
  std::int32_t int_ = 0;
  double float_ = 0;
  std::string text_;
  std::vector<Member> members_;
};

struct Value::Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// Process-wide script runtime features.
constexpr unsigned kAllowFileIO = 1;
constexpr unsigned kAllowSocketIO = 2;
constexpr unsigned kAllowEval = 4;
constexpr unsigned kAllowSysInfo = 8;

enum class Option : unsigned {
  ScriptRuntimeFeatures = 8,  // process-wide (no window): the kAllow... bits
  DebugMode = 10,             // per window: 0 off, 1 on
};

// Window creation flags.
constexpr unsigned kWindowTitleBar = 2;
constexpr unsigned kWindowResizeable = 4;
constexpr unsigned kWindowControls = 16;
constexpr unsigned kWindowMain = 128;
constexpr unsigned kWindowEnableDebug = 512;

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

enum class WindowMessage { Destroy };

// Answers the window's messages; true when the message was handled.
using WindowDelegate = std::function<bool(WindowMessage)>;

// A native function call from the page: the name, the arguments and the
// result to fill. True when the call was handled; an unhandled call reaches
// the page as a failure.
using ScriptCallHandler = std::function<bool(const std::string& name, const std::vector<Value>& args, Value& result)>;

// The outcome of a call of a page function: success, or the engine's reason.
using CallDone = std::function<void(bool ok, const std::string& reason)>;

// A top-level engine window; backends derive their own.
class Window {
 public:
  virtual ~Window() = default;
};

class Engine {
 public:
  virtual ~Engine() = default;

  // All of these run on the main thread (the thread that loaded the engine).
  virtual bool SetOption(Window* window, Option option, unsigned value) = 0;
  // Null when no window could be created; `lastError` then says why.
  virtual Window* CreateWindow(unsigned flags, Rect frame, WindowDelegate delegate, int& lastError) = 0;
  // `url` is "file:" and a path, relative to the working directory unless it
  // starts with "/" or "//". False when the page cannot be read.
  virtual bool LoadFile(Window* window, const std::string& url) = 0;
  virtual bool AttachEventHandler(Window* window, ScriptCallHandler handler) = 0;
  // Makes `name` a global function of the page's script that calls the
  // attached handler. Names defined before the message loop starts exist
  // when the page's own scripts run.
  virtual void DefineFunction(Window* window, const std::string& name) = 0;
  virtual void SetTitle(Window* window, const std::string& title) = 0;
  virtual void Show(Window* window) = 0;
  // Runs until PostQuitMessage and returns its code. It runs once: once it
  // has ended, every hand-over is refused. A fault thrown by a callback
  // inside the loop ends the loop and comes out of here.
  int RunMessageLoop();
  virtual void PostQuitMessage(int code) = 0;
  // Calls the page's global function `function` with `args`; `done` runs on
  // the main thread once the function has returned or the call has failed
  // (possibly before Call returns).
  virtual void Call(Window* window, const std::string& function, const std::vector<Value>& args, CallDone done) = 0;

  // Any thread.
  bool IsMainThread() const { return std::this_thread::get_id() == mainThread_; }
  // Runs `work` on the main thread between two messages of the loop and waits
  // until `work` has called the completion it is given (it may do so later,
  // from the loop). Work handed over before the loop runs waits for it. False,
  // without waiting any longer, when the loop has ended or ends meanwhile; the
  // work then does not run (or its completion no longer matters). On the main
  // thread itself the work runs at once and nothing waits for its completion.
  bool InvokeAndWait(std::function<void(std::function<void()> done)> work);

 protected:
  // Makes the engine usable on the calling thread; false when it cannot be.
  virtual bool Load() = 0;
  // Queues `task` to run on the main thread inside the loop; any thread.
  virtual void Schedule(std::function<void()> task) = 0;
  // The loop itself; returns the quit code.
  virtual int RunLoop() = 0;

 private:
  friend Engine* LoadEngine();

  // Shared with the work in flight, so a completion that comes late finds it.
  struct HandOvers {
    std::mutex mutex;
    std::condition_variable changed;
    bool loopEnded = false;
    std::uint64_t nextId = 0;
    std::vector<std::uint64_t> inFlight;
  };

  std::thread::id mainThread_;
  std::shared_ptr<HandOvers> handOvers_ = std::make_shared<HandOvers>();
};

// The system's requests to end the program: a terminate from `kill`, an
// interrupt from the terminal, a hang-up of the terminal. Once the real
// engine has loaded, each one closes the window as the player's close does.
inline constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Keeps the end requests pending from here until the engine can carry them
// out, so one made during start-up ends the launcher in order, not at once.
// Before any other thread exists (threads inherit it).
void HoldEndRequests();

// The process's engine, loaded by the first call on the calling thread (the
// main thread from then on); null when it cannot be loaded. Unless UseEngine
// chose another, the engine is WebKitGTK.
Engine* LoadEngine();
// Chooses the engine before the first LoadEngine (tests: the headless one).
void UseEngine(std::shared_ptr<Engine> engine);

// A message for the user when no window can exist: written to standard error.
void ShowMessageBox(std::string_view text, std::string_view caption);

}  // namespace platform
