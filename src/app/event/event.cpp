/*
 * Posts the launcher's events to its page. Each event object's postEvent captures its arguments in
 * a closure that builds the event's data. post hands that closure to the engine's InvokeAndWait,
 * and the function run there builds the data and passes the name and data to callEvent, which
 * calls the page's postEvent. callEvent calls done in its completion callback whatever the
 * outcome, and a failed call is only logged.
 */
#include "app/event/event.h"

#include <limits>
#include <utility>

#include "app/app/window.h"
#include "app/logger/logger.h"

namespace event {

// Each name is the first argument that the page's postEvent receives for that event.
const localVersionEvent localVersion{"local-version"};
const readyEvent ready{"ready"};
const downloadEvent download{"download"};
const playEvent play{"play"};
const errorTipEvent errorTip{"error-tip"};

namespace {

using platform::Value;

// The data of one event, built on the main thread.
using DataMaker = std::function<Value()>;

// Makes an object with the given members, in this order.
Value makeData(std::initializer_list<std::pair<const char*, Value>> members) {
  Value data;
  for (const auto& [key, item] : members) data.SetValueToKey(Value::String(key), item);
  return data;
}

void callEvent(const Value& evt, const Value& data, std::function<void()> done) {
  const app::MainWindow& ui = app::mainUI;
  // done runs on failure too, so a sender waiting in post is released whether or not the page's
  // function could be called.
  ui.engine->Call(ui.window, "postEvent", {evt, data}, [evt, data, done](bool ok, const std::string&) {
    if (!ok) {
      logger::Log.Warn("post event failed, event: %s, data: %s, error: %s", evt.ToString(), data.ToString(),
                       base::Format("SciterCall failed with function: %s", "postEvent"));
    }
    done();
  });
}

// Hands the post to the main thread and waits until the page's function has
// returned. Without a window (or once its loop has ended) nothing is posted.
void post(const std::string& name, DataMaker data) {
  const app::MainWindow& ui = app::mainUI;
  if (!ui.engine || !ui.window) return;
  // data() is called inside the invoked function rather than here, so the Value is made only where
  // the call is actually made.
  ui.engine->InvokeAndWait([name, data = std::move(data)](std::function<void()> done) {
    callEvent(Value::String(name), data(), std::move(done));
  });
}

}  // namespace

void localVersionEvent::postEvent(const std::string& version) const {
  post(name, [version] { return makeData({{"localVersion", Value::String(version)}}); });
}

void readyEvent::postEvent(const std::string& remoteVersion, std::int64_t totalBytes) const {
  post(name, [remoteVersion, totalBytes] {
    // For example, 3000000000 bytes is more than 2147483647, so it goes as Float 3e9; a double
    // holds every integer up to 2^53 exactly.
    bool fits = totalBytes >= std::numeric_limits<std::int32_t>::min() &&
                totalBytes <= std::numeric_limits<std::int32_t>::max();
    Value total =
        fits ? Value::Int(static_cast<std::int32_t>(totalBytes)) : Value::Float(static_cast<double>(totalBytes));
    return makeData({{"remoteVersion", Value::String(remoteVersion)}, {"totalBytes", total}});
  });
}

void downloadEvent::postEvent(std::int64_t downloadBytes, std::int64_t totalBytes, double speed) const {
  if (totalBytes <= 0) return;
  post(name, [downloadBytes, totalBytes, speed] {
    // Unlike ready's total, all three always go as floats, whatever their size.
    return makeData({{"downloadBytes", Value::Float(static_cast<double>(downloadBytes))},
                     {"totalBytes", Value::Float(static_cast<double>(totalBytes))},
                     {"speed", Value::Float(speed)}});
  });
}

void playEvent::postEvent(const std::string& localVersion, const std::string& remoteVersion) const {
  post(name, [localVersion, remoteVersion] {
    return makeData({{"localVersion", Value::String(localVersion)}, {"remoteVersion", Value::String(remoteVersion)}});
  });
}

void errorTipEvent::postEvent(const std::string& title, const std::string& description) const {
  post(name, [title, description] {
    return makeData({{"title", Value::String(title)}, {"description", Value::String(description)}});
  });
}

}  // namespace event
