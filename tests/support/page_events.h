#pragma once
// What a launcher's page receives, seen from the test: a page that sends
// every event it is given to a recording server inside the test, and that
// server.
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "support/report_server.h"

namespace page_testing {

struct PageEvent {
  std::string load;  // one value per loading of the page, so per launcher process
  std::string name;
  nlohmann::json data;
  std::chrono::steady_clock::time_point when;  // its arrival
};

// A recording server on an ephemeral port of 127.0.0.1. Its answer to each
// event tells the page whether to close its window after it.
class EventRecorder {
 public:
  EventRecorder()
      : server_([this](const httplib::Request& request, httplib::Response& response) {
          // The page is a file: its requests come from another origin.
          response.set_header("Access-Control-Allow-Origin", "*");
          std::lock_guard lock(mutex_);
          response.set_content(closeOn_.count(request.get_param_value("name")) ? "close" : "ok", "text/plain");
        }) {}

  // The events after which the page closes its window: by default "play" and
  // "error-tip", the last events of an update run.
  void CloseOn(std::set<std::string> names) {
    std::lock_guard lock(mutex_);
    closeOn_ = std::move(names);
  }

  int Port() const { return server_.Port(); }

  // In order of arrival, which is the order of the posts: the page sends each
  // event before its postEvent returns.
  std::vector<PageEvent> Events() {
    std::vector<PageEvent> events;
    for (const auto& request : server_.Requests()) {
      nlohmann::json data = nlohmann::json::parse(request.Field("data"), nullptr, false);
      events.push_back({request.Field("load"), request.Field("name"), data, request.when});
    }
    return events;
  }

 private:
  std::mutex mutex_;
  std::set<std::string> closeOn_ = {"play", "error-tip"};
  report_testing::ReportServer server_;
};

// A page that sends each event, with its data as JSON, to the recorder on
// `port` and waits for the answer before its postEvent returns; the page's
// loading itself comes as the event "loaded". Without `eachDownload` it
// sends only the number of "download" events, before "play" or "error-tip".
inline std::string RecordingPage(int port, bool eachDownload = true) {
  return R"(<!doctype html>
<meta charset="utf-8">
<body>
<script>
const load = Date.now() + "-" + Math.random();
function send(name, data) {
  const request = new XMLHttpRequest();
  request.open("GET", "http://127.0.0.1:)" +
         std::to_string(port) + R"(/event?load=" + load + "&name=" + encodeURIComponent(name) +
      "&data=" + encodeURIComponent(JSON.stringify(data)), false);
  try { request.send(); return request.responseText; } catch (e) { return ""; }
}
let downloads = 0;
function postEvent(name, data) {
  const each = )" +
         (eachDownload ? "true" : "false") + R"(;
  if (name === "download") downloads++;
  if (!each && (name === "play" || name === "error-tip")) send("downloads", {count: downloads});
  if ((each || name !== "download") && send(name, data) === "close") window.close();
}
send("loaded", {});
</script>
</body>
)";
}

}  // namespace page_testing
