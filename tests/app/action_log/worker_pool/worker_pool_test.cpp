#include "app/action_log/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "support/eventually.h"

namespace {

using action_log::WorkerPool;
using report_testing::Eventually;
using namespace std::chrono_literals;

WorkerPool::Settings WithLimit(std::chrono::milliseconds limit, std::size_t workers = 5) {
  WorkerPool::Settings settings;
  settings.workers = workers;
  settings.timeLimit = limit;
  return settings;
}

TEST(WorkerPool, OneWorkerRunsTasksInSubmissionOrder) {
  std::vector<int> order;
  std::mutex mutex;
  {
    WorkerPool pool(WithLimit(10s, 1));
    for (int i = 0; i < 50; ++i) {
      pool.Submit([&, i] {
        std::lock_guard lock(mutex);
        order.push_back(i);
      });
    }
    pool.SubmitAndWait([] {});
    EXPECT_FALSE(pool.Closed());
  }
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(WorkerPool, AtMostFiveRunAtOnceAndSubmittingNeverBlocks) {
  std::latch release(1);
  std::atomic<int> running{0}, most{0}, finished{0};
  WorkerPool pool(WithLimit(30s));
  auto task = [&] {
    int now = ++running;
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    release.wait();
    --running;
    ++finished;
  };
  // Far more than the workers and the hand-over hold: the waiting queue takes them all.
  for (int i = 0; i < 1000; ++i) pool.Submit(task);
  ASSERT_TRUE(Eventually([&] { return running.load() == 5; }));
  std::this_thread::sleep_for(50ms);  // room for a sixth start, which must not come
  EXPECT_EQ(running.load(), 5);
  EXPECT_EQ(finished.load(), 0);
  release.count_down();
  pool.SubmitAndWait([] {});
  ASSERT_TRUE(Eventually([&] { return finished.load() == 1000; }));
  EXPECT_EQ(most.load(), 5);
  EXPECT_FALSE(pool.Closed());
}

TEST(WorkerPool, SubmitAndWaitWaitsForItsOwnTaskOnly) {
  std::latch release(1);
  std::atomic<bool> slowEnded{false};
  WorkerPool pool(WithLimit(30s));
  pool.Submit([&] {
    release.wait();
    slowEnded = true;
  });
  std::atomic<bool> ran{false};
  pool.SubmitAndWait([&] {
    std::this_thread::sleep_for(20ms);
    ran = true;
  });
  EXPECT_TRUE(ran.load());
  EXPECT_FALSE(slowEnded.load());
  release.count_down();
}

// However many tasks pass through, five at a time, a pool whose tasks all end
// within their limit stays open. The limit lies far beyond any of these
// tasks, however slow or busy the machine, and the tasks overlap by waiting
// for each other rather than by sleeping.
TEST(WorkerPool, TasksWithinTheLimitKeepThePoolOpen) {
  WorkerPool pool(WithLimit(30s));
  std::atomic<int> arrived{0}, ran{0};
  for (int i = 0; i < 40; ++i) {
    pool.Submit([&, round = i / 5] {
      ++arrived;
      // The five tasks of a round meet: all five workers are busy at once.
      EXPECT_TRUE(Eventually([&] { return arrived.load() >= 5 * (round + 1); }));
      ++ran;
    });
  }
  pool.SubmitAndWait([&] { ++ran; });
  ASSERT_TRUE(Eventually([&] { return ran.load() == 41; }));
  EXPECT_FALSE(pool.Closed());
}

// A task past its limit closes the pool: it and the other running tasks end
// normally, nothing queued or handed over starts, later submissions are
// dropped, and a later submit-and-wait returns without running its task.
TEST(WorkerPool, OverrunClosesThePoolForGood) {
  std::latch release(1);
  std::atomic<int> started{0}, ended{0}, lateRuns{0};
  WorkerPool pool(WithLimit(100ms));
  for (int i = 0; i < 5; ++i) {
    pool.Submit([&] {
      ++started;
      release.wait();
      ++ended;
    });
  }
  // Twelve more: ten fill the hand-over, two stay in the waiting queue.
  for (int i = 0; i < 12; ++i) pool.Submit([&] { ++lateRuns; });
  ASSERT_TRUE(Eventually([&] { return pool.Closed(); }));
  EXPECT_EQ(started.load(), 5);
  EXPECT_EQ(ended.load(), 0);  // not interrupted

  pool.Submit([&] { ++lateRuns; });
  pool.SubmitAndWait([&] { ++lateRuns; });
  release.count_down();
  ASSERT_TRUE(Eventually([&] { return ended.load() == 5; }));
  std::this_thread::sleep_for(50ms);  // room for a wrongly started task to run
  EXPECT_EQ(lateRuns.load(), 0);
  EXPECT_TRUE(pool.Closed());
}

// A submit-and-wait whose task waits behind busy workers is released as soon
// as the pool closes, while the busy tasks still run.
TEST(WorkerPool, DiscardedSubmitAndWaitReturnsAtOnce) {
  for (std::size_t queued : {0u, 3u, 12u}) {  // its task in the hand-over or in the waiting queue
    SCOPED_TRACE(queued);
    std::latch release(1);
    std::atomic<int> started{0}, lateRuns{0};
    WorkerPool pool(WithLimit(150ms));
    for (int i = 0; i < 5; ++i) {
      pool.Submit([&] {
        ++started;
        release.wait();
      });
    }
    for (std::size_t i = 0; i < queued; ++i) pool.Submit([&] { ++lateRuns; });
    ASSERT_TRUE(Eventually([&] { return started.load() == 5; }));
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
      pool.SubmitAndWait([&] { ++lateRuns; });
      returned = true;
    });
    ASSERT_TRUE(Eventually([&] { return returned.load(); }));
    EXPECT_TRUE(pool.Closed());
    EXPECT_EQ(lateRuns.load(), 0);
    release.count_down();
    waiter.join();
  }
}

// A running submit-and-wait task past the limit closes the pool but its
// caller still waits for it to end.
TEST(WorkerPool, SubmitAndWaitOfAnOverrunningTaskWaitsForItsEnd) {
  WorkerPool pool(WithLimit(50ms));
  std::atomic<bool> ended{false};
  pool.SubmitAndWait([&] {
    while (!pool.Closed()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);
    ended = true;
  });
  EXPECT_TRUE(ended.load());
  EXPECT_TRUE(pool.Closed());
}

TEST(WorkerPool, ManySubmittersAtOnce) {
  std::atomic<int> ran{0};
  {
    WorkerPool pool(WithLimit(30s));
    std::vector<std::thread> submitters;
    for (int t = 0; t < 8; ++t) {
      submitters.emplace_back([&] {
        for (int i = 0; i < 200; ++i) pool.Submit([&] { ++ran; });
        pool.SubmitAndWait([&] { ++ran; });
      });
    }
    for (auto& thread : submitters) thread.join();
    ASSERT_TRUE(Eventually([&] { return ran.load() == 8 * 201; }));
  }
  EXPECT_EQ(ran.load(), 8 * 201);
}

}  // namespace
