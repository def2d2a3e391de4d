/*
 * Tests how the five event posters (local-version, ready, download, play, error-tip) reach a
 * page's postEvent through a headless engine. SetUp installs the engine and puts a window into the
 * global app::mainUI, and GivePagePostEvent gives the page a postEvent that records each call.
 * RunWhile runs the sender on a second thread while the test thread runs the message loop, and it
 * queues a quit once the sender has finished. The tests cover order and blocking, payload keys and
 * value types, dropped downloads, failure logging, timing around the loop, posts on the main
 * thread, and the case with no window. The members received_ and sequence_ are written from both
 * threads, so every write holds mutex_.
 */
#include "app/event/event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/app/window.h"
#include "platform/engine_headless.h"

namespace {

using platform::HeadlessEngine;
using platform::Value;
using testing::ElementsAre;
using testing::HasSubstr;

// Builds an object Value with its keys added in the order given, so it can be compared with a
// received payload and also printed in that key order.
Value Object(std::vector<std::pair<std::string, Value>> members) {
  Value object;
  for (auto& [key, item] : members) object.SetValueToKey(Value::String(key), item);
  return object;
}

// A headless engine with a window in mainUI, and a page whose postEvent
// records what it receives. The test's thread is the main thread.
class PageEvents : public testing::Test {
 protected:
  void SetUp() override {
    engine_ = std::make_shared<HeadlessEngine>();
    platform::UseEngine(engine_);
    // Stops the test if LoadEngine does not hand back the engine that was just installed, because
    // every later step drives engine_ directly.
    ASSERT_EQ(platform::LoadEngine(), engine_.get());
    int lastError = 0;
    app::mainUI.engine = engine_.get();
    // The posts look for this window in mainUI; WithoutAWindowNothingIsPosted clears it to check
    // what happens when there is none.
    app::mainUI.window = engine_->CreateWindow(0, {}, nullptr, lastError);
  }

  // mainUI is global, so it is reset here; otherwise one test's engine and window would carry over
  // into the next test.
  void TearDown() override { app::mainUI = app::MainWindow{}; }

  // The page's postEvent; `fails` makes it fail.
  void GivePagePostEvent(bool fails = false) {
    // args[0] is the event name and args[1] its data. The lock is needed because Note can run on
    // the sender thread at the same time. Returning false, when `fails` is set, makes the page
    // call fail.
    engine_->SetPageFunction("postEvent", [this, fails](const std::vector<Value>& args) {
      std::lock_guard lock(mutex_);
      received_.push_back({args.at(0).AsString(), args.at(1)});
      sequence_.push_back("page " + args.at(0).AsString());
      return !fails;
    });
  }

  // Runs the message loop on this thread while `sender` runs on another,
  // and ends the loop when the sender is done.
  void RunWhile(std::function<void()> sender) {
    // Capturing by reference is fine because the thread is joined before RunWhile returns.
    std::thread thread([&] {
      sender();
      // The quit goes through the page queue, so it runs only after the sender has returned from
      // its last post.
      engine_->PlayOnPage([this] { engine_->PostQuitMessage(0); });
    });
    // Blocks until the quit queued by the sender thread is handled.
    engine_->RunMessageLoop();
    thread.join();
  }

  void Note(const std::string& entry) {
    std::lock_guard lock(mutex_);
    sequence_.push_back(entry);
  }

  std::shared_ptr<HeadlessEngine> engine_;
  std::mutex mutex_;
  std::vector<std::pair<std::string, Value>> received_;
  std::vector<std::string> sequence_;
};

TEST_F(PageEvents, PostsFromAnotherThreadArriveInOrderEachAfterThePreviousReturned) {
  std::atomic<bool> inPage{false};
  std::atomic<bool> overlapped{false};
  engine_->SetPageFunction("postEvent", [&](const std::vector<Value>& args) {
    // exchange returns the previous flag, so a true result means another page call is still
    // inside.
    if (inPage.exchange(true)) overlapped = true;
    Note("page " + args.at(0).AsString());
    // If the sender did not wait for the page to return, the sleep would let "sender after X"
    // appear before "returned X".
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a slow page
    Note("returned " + args.at(0).AsString());
    inPage = false;
    return true;
  });
  RunWhile([&] {
    event::localVersion.postEvent("1.0.0.0");
    Note("sender after local-version");
    event::ready.postEvent("1.0.0.1", 100);
    Note("sender after ready");
    event::download.postEvent(50, 100, 10.0);
    Note("sender after download");
    event::play.postEvent("1.0.0.1", "1.0.0.1");
    Note("sender after play");
    event::errorTip.postEvent("t", "d");
    Note("sender after error-tip");
  });
  EXPECT_FALSE(overlapped);
  std::vector<std::string> expected;
  // For example, "ready" expects "page ready", then "returned ready", then "sender after ready".
  for (std::string name : {"local-version", "ready", "download", "play", "error-tip"}) {
    expected.insert(expected.end(), {"page " + name, "returned " + name, "sender after " + name});
  }
  EXPECT_EQ(sequence_, expected);
}

TEST_F(PageEvents, EachEventCarriesItsKeysWithTheirValueTypes) {
  struct Case {
    std::function<void()> post;
    std::string name;
    Value data;
  };
  // The ready totals sit on both sides of the 32-bit limit: 2147483647 arrives as Int, while
  // 2147483648 and above arrive as Float. Download byte counts arrive as Float even for 0 and 1.
  const std::vector<Case> cases = {
      {[] { event::localVersion.postEvent("0.0.0.0"); }, "local-version",
       Object({{"localVersion", Value::String("0.0.0.0")}})},
      {[] { event::ready.postEvent("1.2.3.4", 2147483647); }, "ready",
       Object({{"remoteVersion", Value::String("1.2.3.4")}, {"totalBytes", Value::Int(2147483647)}})},
      // Totals that do not fit the integer reach the page as exact numbers.
      {[] { event::ready.postEvent("1.2.3.4", 2147483648LL); }, "ready",
       Object({{"remoteVersion", Value::String("1.2.3.4")}, {"totalBytes", Value::Float(2147483648.0)}})},
      {[] { event::ready.postEvent("1.2.3.4", 5000000000LL); }, "ready",
       Object({{"remoteVersion", Value::String("1.2.3.4")}, {"totalBytes", Value::Float(5000000000.0)}})},
      {[] { event::download.postEvent(5000000000LL, 6000000000LL, 1234.5); }, "download",
       Object({{"downloadBytes", Value::Float(5000000000.0)},
               {"totalBytes", Value::Float(6000000000.0)},
               {"speed", Value::Float(1234.5)}})},
      {[] { event::download.postEvent(0, 1, 0); }, "download",
       Object({{"downloadBytes", Value::Float(0)}, {"totalBytes", Value::Float(1)}, {"speed", Value::Float(0)}})},
      {[] { event::play.postEvent("1.0.0.0", "1.0.0.1"); }, "play",
       Object({{"localVersion", Value::String("1.0.0.0")}, {"remoteVersion", Value::String("1.0.0.1")}})},
      {[] { event::errorTip.postEvent("网络连接有误", "请检查网络连接，再尝试重新启动游戏。"); }, "error-tip",
       Object({{"title", Value::String("网络连接有误")},
               {"description", Value::String("请检查网络连接，再尝试重新启动游戏。")}})},
      // Bytes that are not UTF-8 become U+FFFD each; a NUL stays.
      {[] { event::localVersion.postEvent(std::string("1.\xff\xfe.0\0x", 8)); }, "local-version",
       Object({{"localVersion", Value::String(std::string("1.\xEF\xBF\xBD\xEF\xBF\xBD.0\0x", 12))}})},
  };
  GivePagePostEvent();
  RunWhile([&] {
    for (const auto& c : cases) c.post();
  });
  // Asserted first so the indexing below cannot read past the end of received_.
  ASSERT_EQ(received_.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    EXPECT_EQ(received_[i].first, cases[i].name);
    // On a mismatch, ToString prints the actual payload.
    EXPECT_EQ(received_[i].second, cases[i].data) << received_[i].second.ToString();
  }
  // Keys in the order of their addition.
  EXPECT_EQ(received_[4].second.ToString(), R"({"downloadBytes":5000000000,"totalBytes":6000000000,"speed":1234.5})");
}

TEST_F(PageEvents, DownloadWithoutAPositiveTotalPostsNothing) {
  GivePagePostEvent();
  // Stdout is captured to show that a dropped download logs nothing.
  testing::internal::CaptureStdout();
  // No loop runs: a post would wait for it, so these must return at once.
  std::thread sender([] {
    // Covers a total of zero, a negative total, and a negative total too large for 32 bits. If any
    // of these posts waited for the loop, the join below would hang.
    event::download.postEvent(10, 0, 1.0);
    event::download.postEvent(10, -1, 1.0);
    event::download.postEvent(0, -5000000000LL, 0);
  });
  sender.join();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(received_.empty());
  // No postEvent call reaches the engine at all, not just no call reaching the recorder.
  for (const auto& call : engine_->Calls()) EXPECT_NE(call, "Call(postEvent)");
}

TEST_F(PageEvents, AFailedCallIsLoggedAndTheSenderGoesOn) {
  GivePagePostEvent(/*fails=*/true);
  testing::internal::CaptureStdout();
  RunWhile([&] {
    event::ready.postEvent("1.0.0.1", 42);
    Note("sender after ready");
    event::play.postEvent("1.0.0.0", "1.0.0.1");
    Note("sender after play");
  });
  std::string out = testing::internal::GetCapturedStdout();
  // A failed page call still blocks the sender until it returns, and the sender then goes on to
  // the next post.
  EXPECT_THAT(sequence_, ElementsAre("page ready", "sender after ready", "page play", "sender after play"));
  // The warning carries the name of the source file that logged it.
  EXPECT_THAT(out, HasSubstr(" event.cpp:"));
  EXPECT_THAT(
      out,
      HasSubstr(
          R"(WARN: post event failed, event: ready, data: {"remoteVersion":"1.0.0.1","totalBytes":42}, error: SciterCall failed with function: postEvent)"
          "\n"));
  EXPECT_THAT(
      out,
      HasSubstr(
          R"(WARN: post event failed, event: play, data: {"localVersion":"1.0.0.0","remoteVersion":"1.0.0.1"}, error: SciterCall failed with function: postEvent)"
          "\n"));
}

// No GivePagePostEvent here, so the page has no postEvent and each call fails.
TEST_F(PageEvents, APageWithoutPostEventGivesOneWarningPerPost) {
  testing::internal::CaptureStdout();
  RunWhile([&] {
    event::localVersion.postEvent("0.0.0.0");
    // "%s" in the title must appear literally in the log.
    event::errorTip.postEvent("a%sb", "c");
  });
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(
      out,
      HasSubstr(
          R"(WARN: post event failed, event: local-version, data: {"localVersion":"0.0.0.0"}, error: SciterCall failed with function: postEvent)"));
  EXPECT_THAT(
      out,
      HasSubstr(
          R"(WARN: post event failed, event: error-tip, data: {"title":"a%sb","description":"c"}, error: SciterCall failed with function: postEvent)"));
  // Exactly two newlines means each post gives exactly one warning line.
  int lines = 0;
  for (char c : out) lines += c == '\n';
  EXPECT_EQ(lines, 2);
}

TEST_F(PageEvents, APostMadeBeforeTheLoopRunsWaitsForIt) {
  GivePagePostEvent();
  std::atomic<bool> returned{false};
  std::thread sender([&] {
    event::localVersion.postEvent("1.0.0.0");
    returned = true;
  });
  // 100 ms gives the sender time to return if the post did not block.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(returned);
  EXPECT_TRUE(received_.empty());  // only the loop runs the page
  // The quit is nested one page task deeper, so the post already waiting from the sender is run
  // before the loop ends.
  engine_->PlayOnPage([this] { engine_->PlayOnPage([this] { engine_->PostQuitMessage(0); }); });
  engine_->RunMessageLoop();
  sender.join();
  EXPECT_TRUE(returned);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].first, "local-version");
}

TEST_F(PageEvents, PostsAfterTheLoopHasEndedAreDroppedWithoutWaiting) {
  GivePagePostEvent();
  // One sender may already wait when the loop ends, another comes later.
  std::thread early([] { event::play.postEvent("1", "2"); });
  // Posting the quit before the loop starts makes the loop end almost at once, whether or not
  // `early` has posted yet.
  engine_->PostQuitMessage(0);
  engine_->RunMessageLoop();
  // The join returns only if a post that was pending when the loop ended gives up instead of
  // waiting.
  early.join();
  std::thread late([] { event::errorTip.postEvent("t", "d"); });
  // With no loop left to run it, a later post must also return at once.
  late.join();
  EXPECT_TRUE(received_.empty());
}

TEST_F(PageEvents, APostOnTheMainThreadIsCarriedOutDirectly) {
  GivePagePostEvent();
  // On the test thread the post runs right away with no loop, so received_ is filled by the time
  // it returns.
  event::ready.postEvent("9.9.9.9", 7);
  ASSERT_EQ(received_.size(), 1u);
  EXPECT_EQ(received_[0].second, Object({{"remoteVersion", Value::String("9.9.9.9")}, {"totalBytes", Value::Int(7)}}));
}

TEST_F(PageEvents, WithoutAWindowNothingIsPosted) {
  GivePagePostEvent();
  // Replacing mainUI with a default MainWindow removes the window and the engine pointer.
  app::mainUI = app::MainWindow{};
  std::thread sender([] { event::localVersion.postEvent("1.0.0.0"); });
  // The join would hang if the post waited for a loop.
  sender.join();
  EXPECT_TRUE(received_.empty());
}

}  // namespace
