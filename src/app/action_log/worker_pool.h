#pragma once
// The report worker pool: a dispatcher passes tasks from an unbounded waiting
// queue, oldest first, through a small hand-over to a fixed set of workers.
// A task still running when its time limit has passed closes the pool for
// good: the running tasks go on to their end, every task not yet started is
// discarded, and every later submission is dropped.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace action_log {

class WorkerPool {
 public:
  struct Settings {
    std::size_t workers = 5;
    std::size_t handOver = 10;  // places between the dispatcher and the workers
    std::chrono::steady_clock::duration timeLimit = std::chrono::seconds(1);
  };

  // Starts the dispatcher and the workers; they wait for work.
  explicit WorkerPool(Settings settings);
  // Discards what has not started, waits for the running tasks to end and
  // joins every thread. The process-wide pool is never destroyed.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Adds the task at the end of the waiting queue and returns; a closed pool
  // drops it.
  void Submit(std::function<void()> task);
  // Adds the task and waits until it has run to its end or has been
  // discarded; returns at once when the pool is closed.
  void SubmitAndWait(std::function<void()> task);

  bool Closed() const { return closed_.load(); }

 private:
  // A task with the caller that may wait for it. However a job goes (run,
  // discarded from a queue, dropped at submission), its waiter is released
  // when the job is destroyed.
  class Job {
   public:
    struct Done {
      std::mutex mutex;
      std::condition_variable signal;
      bool done = false;
    };

    Job(std::function<void()> task, std::shared_ptr<Done> done) : task_(std::move(task)), done_(std::move(done)) {}
    Job(Job&&) = default;
    Job& operator=(Job&&) = default;
    ~Job();

    void Run() { task_(); }

   private:
    std::function<void()> task_;
    std::shared_ptr<Done> done_;
  };

  void enqueue(Job job);
  void close();
  void dispatch();
  void work(std::size_t slot);
  void watch();

  const Settings settings_;
  std::atomic<bool> closed_{false};

  // The waiting queue.
  std::mutex waitingMutex_;
  std::condition_variable waitingSignal_;
  std::deque<Job> waiting_;
  bool waitingClosed_ = false;

  // The hand-over.
  std::mutex handOverMutex_;
  std::condition_variable handOverNotEmpty_;
  std::condition_variable handOverNotFull_;
  std::deque<Job> handOver_;
  bool stopping_ = false;  // guarded by handOverMutex_; set only by the destructor

  // The start time of each worker's running task, for the watcher.
  struct Running {
    bool active = false;
    std::chrono::steady_clock::time_point deadline;
  };
  std::mutex watchMutex_;
  std::condition_variable watchSignal_;
  std::vector<Running> running_;
  bool watchStopping_ = false;

  std::vector<std::thread> threads_;
};

}  // namespace action_log
