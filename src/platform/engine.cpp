/*
 * Holds the part of the engine that every backend shares: the Value type passed to and from the
 * page, the hand-over of work from other threads to the loop, the process-wide choice and loading
 * of the engine, and the fallbacks for end signals and messages. Value repairs its text to UTF-8
 * when it is built, keeps an object's members in the order they were first added, and writes
 * itself as JSON. InvokeAndWait and RunMessageLoop share one HandOvers record: each waiting caller
 * adds an id to it, the work's completion removes that id, and the end of the loop marks the
 * record so that every waiter wakes. Until LoadEngine records the main thread, IsMainThread is
 * false on every thread.
 */
#include "platform/engine.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "platform/base/json_text.h"
#include "platform/engine_webkit.h"

namespace platform {

namespace {

// Length of the valid UTF-8 sequence at the start of `text`, 0 when there is none.
std::size_t validSequence(std::string_view text) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  auto continuation = [&](std::size_t i, unsigned char low = 0x80, unsigned char high = 0xBF) {
    return i < text.size() && byte(i) >= low && byte(i) <= high;
  };
  unsigned char lead = byte(0);
  // ASCII is a whole sequence of one byte.
  if (lead < 0x80) return 1;
  // C0 and C1 would only give overlong two-byte forms, so two-byte leads start at C2; a lead at
  // the end of the text gives 0 because continuation checks the bounds.
  if (lead >= 0xC2 && lead <= 0xDF) return continuation(1) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    // After E0 the second byte must be at least A0, so an overlong form such as E0 80 80 gives 0.
    unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
    unsigned char high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    return continuation(1, low, high) && continuation(2) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing above U+10FFFF
    return continuation(1, low, high) && continuation(2) && continuation(3) ? 4 : 0;
  }
  return 0;
}

void appendNumber(std::string& out, double value) {
  // JSON has no form for NaN or infinity.
  if (!std::isfinite(value)) {
    out.append("null");
    return;
  }
  char buffer[64];
  // Whole numbers (byte counts) read best without an exponent.
  bool whole = value == std::trunc(value) && std::fabs(value) < 1e17;
  auto [end, ec] = whole ? std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed)
                         : std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

}  // namespace

Value Value::Int(std::int32_t value) {
  Value v;
  v.type_ = Type::Int;
  v.int_ = value;
  return v;
}

Value Value::Float(double value) {
  Value v;
  v.type_ = Type::Float;
  v.float_ = value;
  return v;
}

Value Value::String(std::string_view utf8) {
  Value v;
  v.type_ = Type::String;
  // Only a lower bound: each replacement turns one byte into three.
  v.text_.reserve(utf8.size());
  while (!utf8.empty()) {
    std::size_t length = validSequence(utf8);
    // A bad byte is replaced alone and the scan resumes at the next byte: E2 82 41 becomes U+FFFD,
    // U+FFFD, "A", because 82 cannot begin a sequence either.
    if (length == 0) {
      v.text_.append("\xEF\xBF\xBD");
      length = 1;
    } else {
      v.text_.append(utf8.substr(0, length));
    }
    utf8.remove_prefix(length);
  }
  return v;
}

Value Value::Map() {
  Value v;
  v.type_ = Type::Map;
  return v;
}

const Value* Value::Find(std::string_view key) const {
  for (const auto& member : members_) {
    if (member.key == key) return &member.value;
  }
  return nullptr;
}

bool Value::SetValueToKey(const Value& key, Value item) {
  // A refused call leaves this value unchanged.
  if (key.type_ != Type::String || (type_ != Type::Null && type_ != Type::Map)) return false;
  type_ = Type::Map;
  for (auto& member : members_) {
    // A repeated key replaces the value in place, so the member keeps the position of its first
    // addition.
    if (member.key == key.text_) {
      member.value = std::move(item);
      return true;
    }
  }
  members_.push_back(Member{key.text_, std::move(item)});
  return true;
}

std::string Value::ToString() const { return type_ == Type::String ? text_ : ToJson(); }

std::string Value::ToJson() const {
  std::string out;
  AppendJson(out);
  return out;
}

void Value::AppendJson(std::string& out) const {
  switch (type_) {
    case Type::Null:
      out.append("null");
      break;
    case Type::Int:
      out.append(std::to_string(int_));
      break;
    case Type::Float:
      appendNumber(out, float_);
      break;
    case Type::String:
      base::AppendJsonString(out, text_);
      break;
    case Type::Map: {
      out.push_back('{');
      for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i > 0) out.push_back(',');
        base::AppendJsonString(out, members_[i].key);
        out.push_back(':');
        members_[i].value.AppendJson(out);
      }
      out.push_back('}');
      break;
    }
  }
}

bool operator==(const Value& a, const Value& b) {
  if (a.type_ != b.type_) return false;
  switch (a.type_) {
    case Value::Type::Null:
      return true;
    case Value::Type::Int:
      return a.int_ == b.int_;
    case Value::Type::Float:
      return a.float_ == b.float_;
    case Value::Type::String:
      return a.text_ == b.text_;
    case Value::Type::Map:
      // Members are compared in order, so two objects with the same pairs added in a different
      // order are unequal; a Float holding NaN is unequal even to itself.
      return a.members_ == b.members_;
  }
  return false;
}

int Engine::RunMessageLoop() {
  // However the loop ends, nothing handed over may wait for it any longer.
  struct EndHandOvers {
    HandOvers& handOvers;
    // The destructor runs even when RunLoop rethrows a fault, so no InvokeAndWait is left blocked.
    ~EndHandOvers() {
      std::lock_guard lock(handOvers.mutex);
      handOvers.loopEnded = true;
      handOvers.changed.notify_all();
    }
  } end{*handOvers_};
  return RunLoop();
}

bool Engine::InvokeAndWait(std::function<void(std::function<void()> done)> work) {
  if (IsMainThread()) {
    // The completion does nothing here, and the result is true even after the loop has ended.
    work([] {});
    return true;
  }
  // The task and its completion hold their own copies, so a completion that runs after this caller
  // has returned still finds the record.
  std::shared_ptr<HandOvers> handOvers = handOvers_;
  std::uint64_t id;
  {
    std::lock_guard lock(handOvers->mutex);
    if (handOvers->loopEnded) return false;
    id = handOvers->nextId++;
    handOvers->inFlight.push_back(id);
  }
  // Each waiter has its own id because several threads may wait on the same condition variable; a
  // waiter checks only its own id.
  auto inFlight = [&handOvers = *handOvers, id] {
    return std::find(handOvers.inFlight.begin(), handOvers.inFlight.end(), id) != handOvers.inFlight.end();
  };
  Schedule([handOvers, id, work = std::move(work)] {
    {
      std::lock_guard lock(handOvers->mutex);
      // Skipped after the end: the waiter has already been released by loopEnded.
      if (handOvers->loopEnded) return;
    }
    work([handOvers, id] {
      std::lock_guard lock(handOvers->mutex);
      auto& ids = handOvers->inFlight;
      ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
      handOvers->changed.notify_all();
    });
  });
  std::unique_lock lock(handOvers->mutex);
  handOvers->changed.wait(lock, [&] { return !inFlight() || handOvers->loopEnded; });
  // When the completion and the end both happened, the completion counts. Otherwise the id is
  // removed so that the list does not grow, and a late completion then removes nothing.
  bool completed = !inFlight();
  if (!completed) {
    auto& ids = handOvers->inFlight;
    ids.erase(std::remove(ids.begin(), ids.end(), id), ids.end());
  }
  return completed;
}

namespace {

struct EngineChoice {
  std::mutex mutex;
  std::shared_ptr<Engine> engine;
  // A failed load is not retried: later calls return null until UseEngine resets the choice.
  bool tried = false;
  bool loaded = false;
};

EngineChoice& engineChoice() {
  static EngineChoice choice;
  return choice;
}

}  // namespace

Engine* LoadEngine() {
  EngineChoice& choice = engineChoice();
  std::lock_guard lock(choice.mutex);
  if (!choice.tried) {
    choice.tried = true;
    if (!choice.engine) choice.engine = NewWebKitEngine();
    // Whichever thread makes the first call becomes the main thread.
    choice.engine->mainThread_ = std::this_thread::get_id();
    choice.loaded = choice.engine->Load();
  }
  return choice.loaded ? choice.engine.get() : nullptr;
}

void UseEngine(std::shared_ptr<Engine> engine) {
  EngineChoice& choice = engineChoice();
  std::lock_guard lock(choice.mutex);
  choice.engine = std::move(engine);
  // The next LoadEngine loads the new engine and binds the main thread again.
  choice.tried = false;
  choice.loaded = false;
}

void HoldEndRequests() {
  sigset_t held;
  sigemptyset(&held);
  for (int signal : kEndSignals) sigaddset(&held, signal);
  // Blocks the signals only for the calling thread; threads created afterwards inherit the mask.
  pthread_sigmask(SIG_BLOCK, &held, nullptr);
}

void ShowMessageBox(std::string_view text, std::string_view /*caption*/) {
  std::string line(text);
  line.push_back('\n');
  std::size_t written = 0;
  while (written < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + written, line.size() - written);
    // Short writes are continued; an error or a zero return drops the rest of the message.
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace platform
