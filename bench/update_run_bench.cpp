// The built launcher's whole update run against the built publisher on
// loopback, for a game of 1 GiB in 2,000 files, each measured once beside
// the reference tools doing the same work in the same run:
//   - a fresh install (empty qrv/): curl of every file;
//   - a 10%-changed update: md5sum of the installed files, then curl of the
//     changed ones;
//   - everything current, from the launcher's start to the page's "play":
//     md5sum of the installed files.
// The launcher's time runs from its start to the page's "play" (the page
// tells a server in this program). It needs an X display and the launcher
// build's port on 127.0.0.1 (18480) free:
//   xvfb-run -a build/update_run_bench
// The data lives in a temporary folder under /tmp, removed at the end.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/page_events.h"
#include "support/publish.h"
#include "support/publisher_process.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::RunProcess;
using testing_support::TempDir;

constexpr int kFiles = 2000;
// Sizes cycle through these four: 536,870 bytes on average, 1 GiB in all.
constexpr std::int64_t kSizes[] = {134217, 402653, 671089, 939523};
constexpr char kBranch[] = "windows_prod";
constexpr char kGameBase[] = "qrv/windows_union/1.0.0.2/";
constexpr char kNew[] = "1.0.0.2";
constexpr char kOld[] = "1.0.0.1";

double seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

std::string gamePath(int i) {
  return "WindowsNoEditor/qrv/Content/Paks/folder" + std::to_string(i % 40) + "/asset_" + std::to_string(i) + ".pak";
}

void fill(std::string& content, std::uint64_t seed) {
  std::uint64_t state = 0x9e3779b97f4a7c15ULL ^ (seed * 0xbf58476d1ce4e5b9ULL);
  for (std::size_t at = 0; at < content.size(); at += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    std::memcpy(content.data() + at, &state, std::min<std::size_t>(8, content.size() - at));
  }
}

void writeFile(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  testing_support::WriteFile(path, content);
}

// The published game and launcher, their server, the page's recorder and an
// installation in which the launcher runs.
struct World {
  TempDir dir;
  std::int64_t bytes = 0;
  page_testing::EventRecorder events;
  std::unique_ptr<testing_support::PublisherProcess> server;
  std::string error;

  fs::path Install() const { return dir / "install"; }
  fs::path Source() const { return dir / "source"; }

  World() {
    int port = publisher_testing::CompiledInPort();
    if (port == 0) {
      error = "this launcher build does not use a local publisher";
      return;
    }
    std::string content;
    for (int i = 0; i < kFiles; ++i) {
      content.resize(static_cast<std::size_t>(kSizes[i % 4]));
      fill(content, static_cast<std::uint64_t>(i));
      writeFile(Source() / "game" / gamePath(i), content);
      bytes += kSizes[i % 4];
    }
    // The installed launcher is the published one: no self-update.
    std::string page = page_testing::RecordingPage(events.Port(), false);
    writeFile(Source() / "launcher/res/view/index.htm", page);
    fs::copy_file(LAUNCHER_EXE, Source() / "launcher/QRVLauncher.exe");
    writeFile(dir / "notes.htm", "<p>notes</p>");
    publisher_testing::Version game{"qrv", kBranch, kNew, Source() / "game", std::nullopt};
    publisher_testing::Version launcher{"launcher", kBranch, "3.0.0.0", Source() / "launcher", dir / "notes.htm"};
    for (const auto& version : {game, launcher}) {
      auto result = publisher_testing::Publish(dir / "publisher", version);
      if (result.exitCode != 0) error = "publish failed: " + result.errorOutput;
    }
    fs::create_directories(Install() / "qrv");
    fs::copy(Source() / "launcher", Install(), fs::copy_options::recursive);
    writeFile(Install() / "res/config/conf.json",
              R"({"apiserver":"http://127.0.0.1:)" + std::to_string(port) + R"(","branch":"windows_prod"})");
    server = std::make_unique<testing_support::PublisherProcess>(
        dir / "publisher", std::vector<std::string>{"--port", std::to_string(port)});
  }

  struct Run {
    double toPlay = -1;          // from the start to the page's "play"
    double toPage = -1;          // from the start to the page's loading
    double toLocalVersion = -1;  // from the start to the update run's first event
    double downloads = 0;        // "download" events the page received
    std::string failure;
  };

  // Runs the launcher in the installation until its page has "play".
  Run RunToPlay() {
    Run run;
    std::size_t before = events.Events().size();
    auto start = Clock::now();
    testing_support::ProcessResult result;
    std::thread launcher([&] {
      testing_support::ProcessOptions options;
      options.workingDirectory = Install();
      options.timeout = std::chrono::minutes(10);
      result = RunProcess({(Install() / "QRVLauncher.exe").string()}, options);
    });
    report_testing::Eventually(
        [&] {
          auto all = events.Events();
          for (std::size_t i = before; i < all.size(); ++i) {
            if (all[i].name == "play" || all[i].name == "error-tip") return true;
          }
          return false;
        },
        std::chrono::minutes(10));
    launcher.join();
    auto all = events.Events();
    for (std::size_t i = before; i < all.size(); ++i) {
      double at = seconds(all[i].when - start);
      if (all[i].name == "loaded") run.toPage = at;
      if (all[i].name == "local-version") run.toLocalVersion = at;
      if (all[i].name == "downloads") run.downloads = all[i].data.value("count", 0.0);
      if (all[i].name == "play") run.toPlay = at;
    }
    if (run.toPlay < 0) run.failure = "no play: " + result.output.substr(0, 4000);
    return run;
  }

  // md5sum over every file of the installed game.
  double Md5sum() const {
    std::vector<std::string> argv = {"/usr/bin/md5sum"};
    for (int i = 0; i < kFiles; ++i) argv.push_back((Install() / "qrv" / gamePath(i)).string());
    auto start = Clock::now();
    auto result = RunProcess(argv, {});
    return result.exitCode == 0 ? seconds(Clock::now() - start) : -1;
  }

  // One curl over one connection fetching the given files into a fresh folder.
  double Curl(const std::vector<int>& files) const {
    fs::path into = dir / "curl";
    fs::remove_all(into);
    std::string config;
    for (int i : files) {
      config += "url = \"http://127.0.0.1:" + std::to_string(server->Port()) + "/" + kGameBase + gamePath(i) +
                "\"\noutput = \"" + (into / gamePath(i)).string() + "\"\n";
    }
    writeFile(dir / "curl.conf", config);
    auto start = Clock::now();
    auto result = RunProcess(
        {"/usr/bin/curl", "--silent", "--fail", "--create-dirs", "--config", (dir / "curl.conf").string()}, {});
    double took = result.exitCode == 0 ? seconds(Clock::now() - start) : -1;
    fs::remove_all(into);
    return took;
  }

  // An empty game folder and no version file.
  void Empty() {
    fs::remove_all(Install() / "qrv");
    fs::create_directories(Install() / "qrv");
    fs::remove(Install() / "res/config/version");
  }

  // The published game installed, unless it already is.
  void MakeCurrent() {
    if (fs::exists(Install() / "res/config/version") &&
        testing_support::ReadFile(Install() / "res/config/version") == kNew) {
      return;
    }
    Empty();
    fs::copy(Source() / "game", Install() / "qrv", fs::copy_options::recursive);
    writeFile(Install() / "res/config/version", kNew);
  }

  // Gives every tenth installed file other bytes, and the installation the
  // previous version: the files to fetch again.
  std::vector<int> ChangeTenPercent() {
    std::vector<int> changed;
    std::string content;
    for (int i = 0; i < kFiles; i += 10) {
      content.resize(static_cast<std::size_t>(kSizes[i % 4]));
      fill(content, static_cast<std::uint64_t>(i) + 1000000);
      writeFile(Install() / "qrv" / gamePath(i), content);
      changed.push_back(i);
    }
    writeFile(Install() / "res/config/version", kOld);
    return changed;
  }
};

World& TheWorld() {
  static World world;  // its folder goes at the program's end
  return world;
}

void report(benchmark::State& state, const World::Run& run, double reference) {
  if (!run.failure.empty() || reference < 0) {
    state.SkipWithError(run.failure.empty() ? "the reference tool failed" : run.failure.c_str());
    return;
  }
  state.SetIterationTime(run.toPlay);
  state.counters["launcher_s"] = run.toPlay;
  state.counters["reference_s"] = reference;
  state.counters["ratio"] = run.toPlay / reference;
  state.counters["page_s"] = run.toPage;
  state.counters["local_version_s"] = run.toLocalVersion;
  state.counters["download_events"] = run.downloads;
  state.SetBytesProcessed(TheWorld().bytes);
}

void BM_FreshInstall(benchmark::State& state) {
  World& world = TheWorld();
  if (!world.error.empty()) return state.SkipWithError(world.error.c_str());
  for (auto _ : state) {
    world.Empty();
    std::vector<int> all;
    for (int i = 0; i < kFiles; ++i) all.push_back(i);
    double reference = world.Curl(all);
    report(state, world.RunToPlay(), reference);
  }
}

void BM_TenPercentChanged(benchmark::State& state) {
  World& world = TheWorld();
  if (!world.error.empty()) return state.SkipWithError(world.error.c_str());
  for (auto _ : state) {
    world.MakeCurrent();
    std::vector<int> changed = world.ChangeTenPercent();
    double md5sum = world.Md5sum();
    double curl = world.Curl(changed);
    state.counters["md5sum_s"] = md5sum;
    state.counters["curl_s"] = curl;
    report(state, world.RunToPlay(), md5sum < 0 || curl < 0 ? -1 : md5sum + curl);
  }
}

void BM_EverythingCurrent(benchmark::State& state) {
  World& world = TheWorld();
  if (!world.error.empty()) return state.SkipWithError(world.error.c_str());
  for (auto _ : state) {
    world.MakeCurrent();
    double reference = world.Md5sum();
    report(state, world.RunToPlay(), reference);
  }
}

BENCHMARK(BM_FreshInstall)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_TenPercentChanged)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK(BM_EverythingCurrent)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
