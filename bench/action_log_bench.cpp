// The caller's cost of filing a report: the machine identifier and one short
// locked append, however slow the report server is.
#include <benchmark/benchmark.h>

#include <chrono>

#include "app/action_log/action_log.h"
#include "app/action_log/report_client.h"
#include "support/report_server.h"
#include "app/action_log/worker_pool.h"
#include "app/utils/machine_id.h"

namespace {

using action_log::ReportClient;
using action_log::WorkerPool;
using report_testing::SilentListener;

void BM_GetPhysicalID(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(utils::GetPhysicalID());
}
BENCHMARK(BM_GetPhysicalID);

// A sender whose report server takes connections but never answers.
struct SilentSender {
  explicit SilentSender(std::chrono::steady_clock::duration timeLimit)
      : pool({.workers = 5, .handOver = 10, .timeLimit = timeLimit}), sender(server.URL(), &pool, &client) {}

  ReportClient client{{}};
  WorkerPool pool;
  // Ends before the pool, so that the stuck reports fail at once.
  SilentListener server{SilentListener::Mode::NeverAccept};
  action_log::action sender;
};

// The time limit is out of reach: every report is queued behind the five stuck ones.
void BM_OpenQueuedBehindSilentServer(benchmark::State& state) {
  SilentSender silent(std::chrono::hours(1));
  for (auto _ : state) silent.sender.Open("1.0.3.12");
  state.counters["closed"] = silent.pool.Closed();
}
BENCHMARK(BM_OpenQueuedBehindSilentServer);

// The real 1 s limit, once the first report has passed it: the pool is closed
// and every report is dropped after its identifier.
void BM_OpenWhilePoolClosed(benchmark::State& state) {
  SilentSender silent(std::chrono::seconds(1));
  silent.sender.Open("1.0.3.12");
  while (!silent.pool.Closed()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (auto _ : state) silent.sender.Open("1.0.3.12");
}
BENCHMARK(BM_OpenWhilePoolClosed);

}  // namespace
