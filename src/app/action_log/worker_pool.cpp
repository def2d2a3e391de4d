#include "app/action_log/worker_pool.h"

#include <optional>

namespace action_log {

WorkerPool::Job::~Job() {
  if (!done_) return;
  std::lock_guard lock(done_->mutex);
  done_->done = true;
  done_->signal.notify_all();
}

WorkerPool::WorkerPool(Settings settings) : settings_(settings), running_(settings.workers) {
  threads_.reserve(settings_.workers + 2);
  threads_.emplace_back([this] { dispatch(); });
  for (std::size_t slot = 0; slot < settings_.workers; ++slot) threads_.emplace_back([this, slot] { work(slot); });
  threads_.emplace_back([this] { watch(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(handOverMutex_);
    stopping_ = true;
  }
  close();
  handOverNotEmpty_.notify_all();
  {
    std::lock_guard lock(watchMutex_);
    watchStopping_ = true;
  }
  watchSignal_.notify_all();
  for (auto& thread : threads_) thread.join();
}

void WorkerPool::Submit(std::function<void()> task) {
  if (closed_.load()) return;
  enqueue(Job(std::move(task), nullptr));
}

void WorkerPool::SubmitAndWait(std::function<void()> task) {
  if (closed_.load()) return;
  auto done = std::make_shared<Job::Done>();
  enqueue(Job(std::move(task), done));
  std::unique_lock lock(done->mutex);
  done->signal.wait(lock, [&] { return done->done; });
}

void WorkerPool::enqueue(Job job) {
  std::unique_lock lock(waitingMutex_);
  if (waitingClosed_) return;  // the job goes here, releasing a waiter
  waiting_.push_back(std::move(job));
  lock.unlock();
  waitingSignal_.notify_one();
}

// Sets the closed flag and discards every job not yet started; their waiters
// are released as the discarded jobs go. Running jobs are not touched.
void WorkerPool::close() {
  closed_.store(true);
  std::deque<Job> discarded;
  {
    std::lock_guard lock(waitingMutex_);
    waitingClosed_ = true;
    discarded.swap(waiting_);
  }
  waitingSignal_.notify_all();
  std::deque<Job> handedOver;
  {
    std::lock_guard lock(handOverMutex_);
    handedOver.swap(handOver_);
  }
  handOverNotFull_.notify_all();
}

void WorkerPool::dispatch() {
  for (;;) {
    std::optional<Job> job;
    {
      std::unique_lock lock(waitingMutex_);
      waitingSignal_.wait(lock, [&] { return !waiting_.empty() || waitingClosed_; });
      if (waitingClosed_) return;
      job.emplace(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    std::unique_lock lock(handOverMutex_);
    handOverNotFull_.wait(lock, [&] { return handOver_.size() < settings_.handOver || closed_.load(); });
    if (closed_.load()) {
      lock.unlock();
      return;  // the job is discarded as it goes
    }
    handOver_.push_back(std::move(*job));
    lock.unlock();
    handOverNotEmpty_.notify_one();
  }
}

void WorkerPool::work(std::size_t slot) {
  for (;;) {
    std::unique_lock lock(handOverMutex_);
    handOverNotEmpty_.wait(lock, [&] { return !handOver_.empty() || stopping_; });
    if (handOver_.empty()) return;
    Job job = std::move(handOver_.front());
    handOver_.pop_front();
    lock.unlock();
    handOverNotFull_.notify_one();
    if (closed_.load()) continue;  // discarded

    {
      std::lock_guard watchLock(watchMutex_);
      running_[slot] = {true, std::chrono::steady_clock::now() + settings_.timeLimit};
    }
    watchSignal_.notify_one();
    job.Run();
    std::lock_guard watchLock(watchMutex_);
    running_[slot].active = false;
  }
}

// One watcher serves every worker: it sleeps until the earliest deadline of
// the running tasks and closes the pool when a task is still running then.
void WorkerPool::watch() {
  std::unique_lock lock(watchMutex_);
  for (;;) {
    if (watchStopping_) return;
    std::optional<std::chrono::steady_clock::time_point> earliest;
    for (const auto& task : running_) {
      if (task.active && (!earliest || task.deadline < *earliest)) earliest = task.deadline;
    }
    if (!earliest) {
      watchSignal_.wait(lock);
    } else if (*earliest <= std::chrono::steady_clock::now()) {
      lock.unlock();
      close();
      return;  // closed for good: nothing will start any more
    } else {
      watchSignal_.wait_until(lock, *earliest);
    }
  }
}

}  // namespace action_log
