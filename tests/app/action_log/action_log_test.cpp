/*
 * Drives the action report sender against local report servers. Each action must post a five-field
 * form whose detail is JSON, and each reply is judged by its "code" member alone; failures become
 * WARN lines in the log. The tests expect these rules: a report that runs past its first second
 * closes the pool, and queued or later reports are then dropped. Close waits only for its own
 * report, bounded by the exchange limit. Each test gets its own folder, client and pool.
 */
#include "app/action_log/action_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>

#include "app/action_log/report_client.h"
#include "app/action_log/worker_pool.h"
#include "app/logger/logger.h"
#include "app/utils/machine_id.h"
#include "support/in_folder.h"
#include "support/log_lines.h"
#include "support/report_server.h"

namespace {

using action_log::action;
using testing_support::IsWholeOrCut;
using action_log::ReportClient;
using action_log::WorkerPool;
using report_testing::Eventually;
using report_testing::ReportServer;
using report_testing::SilentListener;
using namespace std::chrono_literals;

// The form as a WARN line prints it, with keys sorted and each value in brackets; the %s takes the
// machine id.
const std::string kCloseParams =
    R"(params: map[aid:[0] detail:[{"appVersion":"1.0","udid":"%s"}] event:[launcher_close] level:[info] uid:[0]])";

// Each test runs in a fresh folder whose log/launcher.log takes the
// application log, with its own client and report pool (the process-wide ones
// are never torn down).
class Reports : public testing_support::InFolder {
 protected:
  // Dereferences the optional pool, so it may be called only before Drain.
  action Sender(const std::string& url) { return action(url, &*pool_, &client_); }
  // Waits for every report that has started to end, and stops the pool.
  void Drain() { pool_.reset(); }
  // Valid only before Drain, which empties pool_.
  bool PoolClosed() const { return pool_->Closed(); }

  // Reread on every call, so it sees every line written so far.
  std::string LogText() const { return testing_support::ReadFile(dir_ / "log/launcher.log"); }

  // The messages of the WARN lines written so far.
  std::vector<std::string> Warnings() const {
    std::vector<std::string> warnings;
    for (const auto& message : Messages()) {
      // Drops the six-byte "WARN: " prefix.
      if (message.starts_with("WARN: ")) warnings.push_back(message.substr(6));
    }
    return warnings;
  }

  static std::string CloseParams() { return base::Format(kCloseParams, utils::GetPhysicalID()); }

 private:
  // Default settings mean no proxy and no exempt entries, so every report goes straight to the
  // local server.
  ReportClient client_{{}};
  // Held in an optional so Drain can destroy it early; destruction waits for the running reports.
  std::optional<WorkerPool> pool_{WorkerPool::Settings{}};
};

// Arrival order is not assumed. Each event is looked up in a map and erased once seen, so a
// duplicate or unknown event fails.
TEST_F(Reports, EachActionPostsItsForm) {
  ReportServer server;
  action sender = Sender(server.URL());
  sender.Open("1.0.3.12");
  sender.Update("game", "1.0.3.12", "1.0.4.0", 1234);
  sender.UpdateComplete("launcher", "1.0.3.12", "2.0.0.1", -1);
  sender.Launch("1<2&\n");
  sender.Close("1.0.3.12");
  ASSERT_TRUE(server.WaitForRequests(5));
  // Draining before Warnings ensures every reply has been judged.
  Drain();

  std::string id = utils::GetPhysicalID();
  std::map<std::string, std::string> expected = {
      {"launcher_open", R"({"appVersion":"1.0.3.12","udid":")" + id + R"("})"},
      {"launcher_update",
       R"({"appVersion":"1.0.3.12","bytes":1234,"latestVersion":"1.0.4.0","product":"game","udid":")" + id + R"("})"},
      {"launcher_update_complete",
       R"({"appVersion":"1.0.3.12","bytes":-1,"latestVersion":"2.0.0.1","product":"launcher","udid":")" + id + R"("})"},
      {"launcher_launch", R"({"appVersion":"1\u003c2\u0026\n","udid":")" + id + R"("})"},
      {"launcher_close", R"({"appVersion":"1.0.3.12","udid":")" + id + R"("})"},
  };
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 5u);
  for (const auto& request : requests) {
    std::string event = request.Field("event");
    ASSERT_EQ(expected.count(event), 1u) << event;
    EXPECT_EQ(request.Field("detail"), expected[event]) << event;
    EXPECT_EQ(request.Field("level"), "info");
    EXPECT_EQ(request.Field("aid"), "0");
    EXPECT_EQ(request.Field("uid"), "0");
    EXPECT_EQ(request.params.size(), 5u);
    expected.erase(event);
  }
  // The streamed Warnings()[0] is evaluated only when the check fails, so it never indexes an
  // empty list.
  EXPECT_TRUE(Warnings().empty()) << Warnings()[0];
}

TEST_F(Reports, ReplyIsJudgedByCodeAlone) {
  // 200,000 bytes of nested arrays: a valid JSON value that a recursive reader would sink into
  // 100,000 levels deep.
  const std::string kDeep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string contentType;
    std::optional<std::string> msg;  // the WARN line's msg text; none: no WARN line
  } cases[] = {
      {"500 with code 0", 500, R"({"code":0,"msg":"fine"})", "application/json", std::nullopt},
      {"code 0.0", 200, R"({"code":0.0})", "application/json", std::nullopt},
      {"code as text", 200, R"({"code":"0","msg":"text code"})", "application/json", "text code"},
      {"another code", 200, R"({"code":7,"msg":"busy"})", "application/json", "busy"},
      {"no code", 200, R"({"msg":"where"})", "application/json", "where"},
      {"HTML error page", 502, "<html><body>Bad Gateway</body></html>", "text/html", "<nil>"},
      {"empty body", 200, "", "application/json", "<nil>"},
      {"garbage", 200, std::string("\x00\xff\x13garbage{", 11), "application/octet-stream", "<nil>"},
      // Hostile replies: no nesting or byte may crash the report worker, and no text that is not JSON passes.
      {"msg nested 100,000 deep", 200, "{\"code\":1,\"msg\":" + kDeep + "}", "application/json", kDeep},
      {"code 0 beside a msg nested 100,000 deep", 200, "{\"code\":0,\"msg\":" + kDeep + "}", "application/json",
       std::nullopt},
      {"byte-order mark", 200, "\xEF\xBB\xBF{\"code\":0}", "application/json", "<nil>"},
      {"NUL byte then garbage", 200, std::string("{\"code\":0}\0garbage", 18), "application/json", "<nil>"},
      {"number beyond a double in an unused member", 200, R"({"code":0,"x":1e400})", "application/json", std::nullopt},
  };
  // Atomic because the handler runs on the server's thread while the loop switches cases.
  std::atomic<const Case*> current{nullptr};
  ReportServer server([&](const httplib::Request&, httplib::Response& response) {
    response.status = current.load()->status;
    response.set_content(current.load()->body, current.load()->contentType.c_str());
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    current = &c;
    // Counting first lets each case demand exactly one new line or none.
    std::size_t before = Warnings().size();
    // No Eventually is needed afterwards, because Close waits for its own report's verdict.
    Sender(server.URL()).Close("1.0");
    auto warnings = Warnings();
    if (!c.msg) {
      EXPECT_EQ(warnings.size(), before);
      continue;
    }
    ASSERT_EQ(warnings.size(), before + 1);
    // A msg beyond what a log line holds is shown cut.
    EXPECT_TRUE(IsWholeOrCut(warnings.back(), "logserver reply failed. error: " + *c.msg + ", " + CloseParams()));
  }
}

// The destroyed server leaves a port that refuses connections. Each of the four actions fails
// fast, gives one line and leaves the pool open.
TEST_F(Reports, NoServerListeningGivesOneLineEachAndThePoolStaysOpen) {
  std::string url;
  {
    ReportServer gone;
    url = gone.URL();
  }
  action sender = Sender(url);
  sender.Open("1.0");
  sender.Launch("1.0");
  sender.Update("game", "1.0", "1.1", 5);
  sender.Close("1.0");
  ASSERT_TRUE(Eventually([&] { return Warnings().size() == 4; }));
  for (const auto& warning : Warnings()) {
    // The double blank after "error:" is part of the expected text.
    EXPECT_TRUE(warning.starts_with("request logserver error:  Post \"" + url + "\": ")) << warning;
  }
  EXPECT_FALSE(PoolClosed());
}

// The 1.5 s handler keeps the first report past its first second, which closes the pool. The three
// later actions are then dropped, and Close returns without waiting.
TEST_F(Reports, SlowServerClosesThePoolAndLaterReportsAreDropped) {
  std::atomic<bool> replied{false};
  ReportServer server([&](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(1500ms);
    response.set_content(R"({"code":3,"msg":"late"})", "application/json");
    replied = true;
  });
  action sender = Sender(server.URL());
  sender.Open("1.0");
  ASSERT_TRUE(Eventually([&] { return PoolClosed(); }));
  sender.Update("game", "1.0", "1.1", 5);
  sender.Launch("1.0");
  sender.Close("1.0");
  EXPECT_FALSE(replied.load()) << "Close waited for a report that was not its own";
  // The running report still ends normally and is judged.
  ASSERT_TRUE(Eventually([&] { return !Warnings().empty(); }));
  EXPECT_TRUE(Warnings()[0].starts_with("logserver reply failed. error: late, params: ")) << Warnings()[0];
  Drain();
  // Only the first report ever reached the server, and only its reply produced a line.
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(Warnings().size(), 1u);
}

// Close's own report takes 3 s, and Close waits all of it. The pool still closes because the
// report ran past one second, and code 0 writes no line.
TEST_F(Reports, CloseWaitsForItsOwnSlowReport) {
  std::atomic<bool> replied{false};
  ReportServer server([&](const httplib::Request&, httplib::Response& response) {
    std::this_thread::sleep_for(3s);
    response.set_content(R"({"code":0})", "application/json");
    replied = true;
  });
  auto start = std::chrono::steady_clock::now();
  Sender(server.URL()).Close("1.0");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(replied.load());
  EXPECT_TRUE(PoolClosed());  // it ran past its first second
  EXPECT_TRUE(Warnings().empty());
}

// The server never answers, so only the exchange limit ends Close, somewhere between 10 and 20 s,
// with one failure line.
TEST_F(Reports, CloseIsBoundedByTheExchangeLimit) {
  ReportServer server([&](const httplib::Request&, httplib::Response& response) {
    server.HoldUntilReleased();  // never answers while the test runs
    response.set_content(R"({"code":0})", "application/json");
  });
  auto start = std::chrono::steady_clock::now();
  Sender(server.URL()).Close("1.0");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 10s);
  EXPECT_LT(took, 20s);
  auto warnings = Warnings();
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("request logserver error:  Post \"" + server.URL() + "\": ")) << warnings[0];
}

// Close returns while the held update report is still unanswered. Release at the end lets the
// server shut down.
TEST_F(Reports, CloseDoesNotWaitForAnUpdateCompleteStillOnTheWire) {
  ReportServer server([&](const httplib::Request& request, httplib::Response& response) {
    if (request.get_param_value("event") == "launcher_update_complete") server.HoldUntilReleased();
    response.set_content(R"({"code":0})", "application/json");
  });
  action sender = Sender(server.URL());
  sender.UpdateComplete("launcher", "1.0", "2.0", 100);
  sender.Close("1.0");  // returns although the update report has no reply until Release below
  ASSERT_TRUE(server.WaitForRequests(2));
  std::set<std::string> events;
  for (const auto& request : server.Requests()) events.insert(request.Field("event"));
  EXPECT_EQ(events, (std::set<std::string>{"launcher_close", "launcher_update_complete"}));
  server.Release();
}

// Five held reports keep the workers busy, so Close queues behind them. When the first report
// passes its first second the pool closes, the queued Close is discarded, and the request count
// stays at five even after release.
TEST_F(Reports, CloseBehindFiveBusyReportsIsDiscardedWhenThePoolCloses) {
  ReportServer server([&](const httplib::Request&, httplib::Response& response) {
    server.HoldUntilReleased();
    response.set_content(R"({"code":0})", "application/json");
  });
  action sender = Sender(server.URL());
  for (int i = 0; i < 5; ++i) sender.Open("1.0");  // none of them waits for the held replies
  ASSERT_TRUE(server.WaitForRequests(5));
  sender.Close("1.0");  // released once the first report passes its first second
  EXPECT_TRUE(PoolClosed());
  EXPECT_EQ(server.Requests().size(), 5u);
  server.Release();
  Drain();
  EXPECT_EQ(server.Requests().size(), 5u);
}

// Three servers that misbehave at the protocol level. For each, the report ends in one line and
// the pool stays open.
TEST_F(Reports, BadServersNeverBlockBeyondTheReport) {
  ReportServer endless([](const httplib::Request&, httplib::Response& response) {
    // Never ends. The client keeps a capped prefix, which is not JSON and so is judged as "<nil>".
    response.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      std::string block(64 * 1024, 'z');
      return sink.write(block.data(), block.size());
    });
  });
  ReportServer loop([](const httplib::Request& request, httplib::Response& response) {
    // A 307 keeps the POST, and each hop adds "/again" until the client's redirect limit stops it.
    response.set_redirect(request.path + "/again", 307);
  });
  SilentListener nothing(SilentListener::Mode::CloseAtOnce);
  struct Case {
    const char* name;
    std::string url;
    std::string warning;  // the start of its WARN line
  } cases[] = {
      {"endless body", endless.URL(), "logserver reply failed. error: <nil>, " + CloseParams()},
      {"redirect loop", loop.URL(), "request logserver error:  Post \"" + loop.URL() + "\": "},
      {"nothing at all", nothing.URL(), "request logserver error:  Post \"" + nothing.URL() + "\": "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t before = Warnings().size();
    Sender(c.url).Close("1.0");
    auto warnings = Warnings();
    ASSERT_EQ(warnings.size(), before + 1);
    EXPECT_TRUE(warnings.back().starts_with(c.warning)) << warnings.back();
  }
  EXPECT_FALSE(PoolClosed());
}

// InitActionLog only sets the process-wide sender's URL, so the log stays empty. Its Close then
// posts exactly one form.
TEST_F(Reports, InitActionLogFillsTheProcessWideSender) {
  ReportServer server;
  action_log::InitActionLog(server.URL());
  EXPECT_EQ(action_log::ActionLog.url, server.URL());
  EXPECT_EQ(LogText(), "");  // writes nothing
  action_log::ActionLog.Close("9.9.9.9");
  auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Field("event"), "launcher_close");
  EXPECT_EQ(requests[0].Field("detail"), R"({"appVersion":"9.9.9.9","udid":")" + utils::GetPhysicalID() + R"("})");
}

}  // namespace
