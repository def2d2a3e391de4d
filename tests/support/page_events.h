#pragma once
// What a launcher's page receives, seen from the test: a page that sends
// every event it is given to a recording server inside the test, and that
// server.
#include <nlohmann/json.hpp>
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

// A recording server on an ephemeral port of 127.0.0.1.
class EventRecorder {
 public:
  EventRecorder() : server_(allowAnyOrigin) {}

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

  // The first event named `name` once it has come (false after `bound`).
  bool WaitFor(const std::string& name, std::chrono::milliseconds bound) {
    return report_testing::Eventually(
        [&] {
          for (const auto& event : Events()) {
            if (event.name == name) return true;
          }
          return false;
        },
        bound);
  }

 private:
  // The page is a file: its requests come from another origin.
  static void allowAnyOrigin(const httplib::Request&, httplib::Response& response) {
    response.set_header("Access-Control-Allow-Origin", "*");
    response.set_content("ok", "text/plain");
  }

  report_testing::ReportServer server_;
};

struct PageOptions {
  bool closeAtEnd = true;  // close the window after "play" or "error-tip", the last events of a run
  bool downloads = true;   // send each "download" event, else only their number before the run's last event
};

// A page that sends each event, with its data as JSON, to the recorder on
// `port` and waits for the answer before its postEvent returns; the page's
// loading itself comes as the event "loaded".
inline std::string RecordingPage(int port, PageOptions options = {}) {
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
  try { request.send(); } catch (e) { }
}
let downloads = 0;
function postEvent(name, data) {
  const each = )" +
         (options.downloads ? "true" : "false") + R"(;
  if (name === "download") downloads++;
  if (!each && (name === "play" || name === "error-tip")) send("downloads", {count: downloads});
  if (each || name !== "download") send(name, data);
  if ()" +
         (options.closeAtEnd ? "true" : "false") + R"( && (name === "play" || name === "error-tip")) window.close();
}
send("loaded", {});
</script>
</body>
)";
}

}  // namespace page_testing
