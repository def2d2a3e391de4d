// Hashing a game folder, and decoding plus comparing large manifests, each
// beside the reference tool the figures are compared with (md5sum over the
// same files; Python's json.load of the same manifest file).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/crypto_utils/md5.h"
#include "app/file_utils/manifest.h"
#include "support/run_process.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

constexpr int kFiles = 2048;
constexpr int kManifestEntries = 100000;

// Cheap deterministic filler, so the files are not all alike.
struct XorShift {
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  std::uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
};

// About 2,000 files in 32 folders of two levels, 512 MiB in all: sizes cycle
// through 1 KiB, 63 KiB, 192 KiB and 768 KiB (256 KiB on average).
struct GameTree {
  TempDir dir;
  std::vector<std::string> files;
  std::int64_t bytes = 0;

  GameTree() {
    static constexpr std::int64_t kSizes[] = {1 << 10, 63 << 10, 192 << 10, 768 << 10};
    XorShift random;
    std::string content;
    for (int i = 0; i < kFiles; ++i) {
      std::int64_t size = kSizes[i % 4];
      content.resize(static_cast<std::size_t>(size));
      for (std::size_t at = 0; at + 8 <= content.size(); at += 8) {
        std::uint64_t word = random.Next();
        std::memcpy(content.data() + at, &word, 8);
      }
      std::string relative = "qrv/Content" + std::to_string(i % 4) + "/Paks" + std::to_string(i % 8) + "/file" +
                             std::to_string(i) + ".pak";
      files.push_back(dir.Write(relative, content).string());
      bytes += size;
    }
  }
};

const GameTree& Tree() {
  static const auto tree = std::make_unique<GameTree>();
  return *tree;
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), or -1.
long StatusKiB(const std::string& field) {
  std::istringstream status(testing_support::ReadFile("/proc/self/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

void BM_GenerateManifest(benchmark::State& state) {
  const GameTree& tree = Tree();
  std::ofstream("/proc/self/clear_refs") << "5";  // the peak resident size starts again from here
  long residentBefore = StatusKiB("VmRSS");
  for (auto _ : state) {
    file_utils::Manifest manifest;
    base::Error err = file_utils::GenerateManifest((tree.dir / "qrv").string(), nullptr, manifest);
    if (err || manifest.size() != tree.files.size()) state.SkipWithError("the manifest is incomplete");
    benchmark::DoNotOptimize(manifest);
  }
  state.SetBytesProcessed(state.iterations() * tree.bytes);
  state.counters["files"] = static_cast<double>(tree.files.size());
  // Peak memory growth while hashing: it should not follow the file sizes.
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(StatusKiB("VmHWM") - residentBefore);
}
BENCHMARK(BM_GenerateManifest)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_Md5sumTool(benchmark::State& state) {
  const GameTree& tree = Tree();
  std::vector<std::string> argv = {"/usr/bin/md5sum"};
  argv.insert(argv.end(), tree.files.begin(), tree.files.end());
  for (auto _ : state) {
    auto result = testing_support::RunProcess(argv, {});
    if (result.exitCode != 0) state.SkipWithError("md5sum failed");
  }
  state.SetBytesProcessed(state.iterations() * tree.bytes);
}
BENCHMARK(BM_Md5sumTool)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Two manifests of 100,000 entries as the publisher writes them: the remote
// one drops 1% of the local keys, adds 1% new ones and changes 5% of digests.
struct ManifestFiles {
  TempDir dir;
  fs::path local;
  fs::path remote;

  ManifestFiles() {
    std::string localText = "{";
    std::string remoteText = "{";
    auto append = [](std::string& text, const std::string& key, std::int64_t size, const std::string& md5) {
      if (text.size() > 1) text += ",";
      text += "\"" + key + "\":{\"size\":" + std::to_string(size) + ",\"md5\":\"" + md5 + "\"}";
    };
    XorShift random;
    for (int i = 0; i < kManifestEntries; ++i) {
      std::string key = "WindowsNoEditor/qrv/Content/Paks/folder" + std::to_string(i % 500) + "/asset_" +
                        std::to_string(i) + ".uasset";
      std::int64_t size = static_cast<std::int64_t>(random.Next() % (64 << 20));
      std::string md5 = crypto_utils::Md5Hex(key);
      append(localText, key, size, md5);
      if (i % 100 == 0) continue;  // deleted remotely
      append(remoteText, key, size, i % 20 == 1 ? crypto_utils::Md5Hex(md5) : md5);
      if (i % 100 == 50) append(remoteText, key + ".new", size, md5);
    }
    localText += "}";
    remoteText += "}";
    local = dir.Write("local.json", localText);
    remote = dir.Write("remote.json", remoteText);
  }
};

const ManifestFiles& Manifests() {
  static const auto files = std::make_unique<ManifestFiles>();
  return *files;
}

// The update run's path: the remote manifest file read and decoded, then
// compared with the local manifest, which hashing built in memory.
void BM_DecodeAndDiff(benchmark::State& state) {
  const ManifestFiles& files = Manifests();
  file_utils::Manifest local;
  file_utils::DecodeManifest(testing_support::ReadFile(files.local), local);
  for (auto _ : state) {
    file_utils::Manifest remote;
    if (file_utils::DecodeManifest(testing_support::ReadFile(files.remote), remote))
      state.SkipWithError("decode failed");
    file_utils::ManifestDiff diff = file_utils::DiffManifest(local, remote);
    benchmark::DoNotOptimize(diff);
  }
  state.counters["file_bytes"] = static_cast<double>(fs::file_size(files.remote));
}
BENCHMARK(BM_DecodeAndDiff)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The stricter reading: both manifests decoded from their files, then compared.
void BM_DecodeBothAndDiff(benchmark::State& state) {
  const ManifestFiles& files = Manifests();
  for (auto _ : state) {
    file_utils::Manifest local;
    file_utils::Manifest remote;
    if (file_utils::DecodeManifest(testing_support::ReadFile(files.local), local) ||
        file_utils::DecodeManifest(testing_support::ReadFile(files.remote), remote)) {
      state.SkipWithError("decode failed");
    }
    file_utils::ManifestDiff diff = file_utils::DiffManifest(local, remote);
    benchmark::DoNotOptimize(diff);
  }
}
BENCHMARK(BM_DecodeBothAndDiff)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The reference: `python3 -c 'import json; json.load(...)'` of the remote
// manifest, timed as the whole command ...
void BM_PythonJsonLoadCommand(benchmark::State& state) {
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", "import json, sys; json.load(open(sys.argv[1]))",
                                   Manifests().remote.string()};
  for (auto _ : state) {
    if (testing_support::RunProcess(argv, {}).exitCode != 0) state.SkipWithError("python3 failed");
  }
}
BENCHMARK(BM_PythonJsonLoadCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// ... and as the json.load call alone, timed inside Python.
void BM_PythonJsonLoadCall(benchmark::State& state) {
  std::vector<std::string> argv = {
      "/usr/bin/python3", "-c",
      "import json, sys, time\nt = time.perf_counter()\njson.load(open(sys.argv[1]))\nprint(time.perf_counter() - t)",
      Manifests().remote.string()};
  for (auto _ : state) {
    auto result = testing_support::RunProcess(argv, {});
    if (result.exitCode != 0) state.SkipWithError("python3 failed");
    state.SetIterationTime(std::stod(result.output));
  }
}
BENCHMARK(BM_PythonJsonLoadCall)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(3);

}  // namespace
