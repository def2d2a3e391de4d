// Downloads over loopback: DownloadFile (with its progress events flowing to
// a headless page) against the curl program fetching the same URL in the
// same run, and the launcher's peak memory while it downloads a small and a
// large file (each in a child process of its own, whose high-water mark of
// resident memory is read at the end).
//
// Run: build/bench/download_bench   (files go to /tmp and are removed)
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/app/download.h"
#include "app/app/settings.h"
#include "support/recording_page.h"

namespace {

constexpr std::int64_t kMiB = 1 << 20;

// Serves /<bytes> as that many bytes, made on the fly in blocks (never whole
// in memory, no disk read), with a Content-Length. Stops with the process.
class StreamingServer {
 public:
  StreamingServer() {
    block_.resize(256 * 1024);
    for (std::size_t i = 0; i < block_.size(); ++i) block_[i] = static_cast<char>('a' + i % 23);
    server_.Get(R"(/(\d+))", [this](const httplib::Request& request, httplib::Response& response) {
      std::size_t size = std::stoull(request.matches[1]);
      response.set_content_provider(size, "application/octet-stream",
                                    [this](size_t offset, size_t length, httplib::DataSink& sink) {
                                      std::size_t start = offset % block_.size();
                                      std::size_t count = std::min(length, block_.size() - start);
                                      return sink.write(block_.data() + start, count);
                                    });
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~StreamingServer() {
    server_.stop();
    thread_.join();
  }
  std::string URL(std::int64_t bytes) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + std::to_string(bytes);
  }

 private:
  std::string block_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

StreamingServer& Server() {
  static StreamingServer server;
  return server;
}

const std::string kTarget = "/tmp/download_bench.bin";
std::string self;  // this program, for the child processes

std::int64_t FileSize(const std::string& path) {
  std::error_code error;
  auto size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<std::int64_t>(size);
}

void BM_DownloadFile(benchmark::State& state) {
  const std::int64_t bytes = state.range(0);
  std::string url = Server().URL(bytes);
  app::initAppGlobals();
  std::size_t events = 0;
  for (auto _ : state) {
    testing_support::RecordingPage page;
    std::int64_t counter = 0;
    base::Error error;
    page.RunOnUpdateThread([&] { error = app::DownloadFile(url, kTarget, counter, bytes); });
    if (error || counter != bytes || FileSize(kTarget) != bytes) state.SkipWithError("download failed");
    events += page.Events("download").size();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["events"] = benchmark::Counter(static_cast<double>(events) / state.iterations());
  std::filesystem::remove(kTarget);
}

void BM_CurlProgram(benchmark::State& state) {
  const std::int64_t bytes = state.range(0);
  std::string command = "curl -s -o " + kTarget + " " + Server().URL(bytes);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0 || FileSize(kTarget) != bytes) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(state.iterations() * bytes);
  std::filesystem::remove(kTarget);
}

// The peak resident memory (KiB) of a child process downloading `bytes`.
void BM_PeakMemory(benchmark::State& state) {
  const std::int64_t bytes = state.range(0);
  std::string command = self + " --download-child " + Server().URL(bytes) + " " + kTarget;
  long peak = 0;
  for (auto _ : state) {
    FILE* child = ::popen(command.c_str(), "r");
    if (!child || std::fscanf(child, "%ld", &peak) != 1) state.SkipWithError("child failed");
    if (child && ::pclose(child) != 0) state.SkipWithError("child failed");
  }
  state.counters["VmHWM_KiB"] = benchmark::Counter(static_cast<double>(peak));
  std::filesystem::remove(kTarget);
}

BENCHMARK(BM_DownloadFile)->Arg(1024 * kMiB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlProgram)->Arg(1024 * kMiB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadFile)->Arg(1024 * kMiB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlProgram)->Arg(1024 * kMiB)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PeakMemory)->Arg(16 * kMiB)->Arg(1024 * kMiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The child: one download with events flowing to a headless page, then the
// high-water mark of its resident memory on standard output.
long DownloadChild(const std::string& url, const std::string& path) {
  app::initAppGlobals();
  testing_support::RecordingPage page;
  std::int64_t counter = 0;
  base::Error error;
  page.RunOnUpdateThread([&] { error = app::DownloadFile(url, path, counter, 1); });
  if (error) return -1;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  self = std::filesystem::canonical("/proc/self/exe").string();
  if (argc == 4 && std::strcmp(argv[1], "--download-child") == 0) {
    // The log lines of the child would mix with the number; they go nowhere.
    std::freopen("/dev/null", "w", stderr);
    int saved = ::dup(1);
    std::freopen("/dev/null", "w", stdout);
    long peak = DownloadChild(argv[2], argv[3]);
    std::fflush(stdout);
    ::dup2(saved, 1);
    if (peak < 0) return 1;
    std::printf("%ld\n", peak);
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
