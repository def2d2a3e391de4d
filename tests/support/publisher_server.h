#pragma once
// A publisher on 127.0.0.1 inside the test: the API server's version query and
// the download server's manifests and files, served from tables the test
// fills, with every request recorded.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "app/crypto_utils/md5.h"
#include "app/file_utils/manifest.h"
#include "support/report_server.h"
#include "support/steps.h"

namespace testing_support {

// One file of a published version: its manifest entry gives the content's
// size and digest unless the test says otherwise.
struct PublishedFile {
  std::string key;
  std::string content;
  std::optional<std::int64_t> size = {};  // in the manifest instead of the content's
  std::optional<std::string> md5 = {};    // in the manifest instead of the content's
  bool served = true;                     // false: listed, but answered with 404
};

// The manifest that lists the files.
inline file_utils::Manifest ManifestOf(const std::vector<PublishedFile>& files) {
  file_utils::Manifest manifest;
  for (const PublishedFile& file : files) {
    manifest[file.key] = {file.size.value_or(static_cast<std::int64_t>(file.content.size())),
                          file.md5.value_or(crypto_utils::Md5Hex(file.content))};
  }
  return manifest;
}

// The text of a manifest file that lists the manifest's entries.
inline std::string ManifestJson(const file_utils::Manifest& manifest) {
  nlohmann::json json = nlohmann::json::object();
  for (const auto& [key, info] : manifest) json[key] = {{"size", info.Size}, {"md5", info.Md5}};
  return json.dump();
}

class Publisher {
 public:
  Publisher()
      : server_([this](const httplib::Request& request, httplib::Response& response) { Answer(request, response); }) {}

  std::string Base() const { return server_.Base(); }

  // The version that the query of a product ("qrv" or "launcher") announces.
  void Announce(const std::string& product, const std::string& version) {
    std::lock_guard lock(mutex_);
    versions_[product] = version;
  }

  // Serves `body` at the URL path (from its first '/').
  void Put(const std::string& path, std::string body) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(body);
  }

  // Publishes the files of a version under `folder` (the product's download
  // base path, then the version): each file and the manifest.json that lists them.
  void Publish(const std::string& folder, const std::vector<PublishedFile>& files) {
    Put(folder + "/manifest.json", ManifestJson(ManifestOf(files)));
    for (const PublishedFile& file : files) {
      std::string path = file.key;
      std::replace(path.begin(), path.end(), '\\', '/');  // as the launcher asks for it
      if (file.served) Put(folder + "/" + path, file.content);
    }
  }

  // The paths of the GET requests received so far, the version queries left out.
  std::vector<std::string> Fetched() {
    std::vector<std::string> paths;
    for (const report_testing::Received& request : server_.Requests()) {
      if (std::string path = FetchedPath(request); !path.empty()) paths.push_back(path);
    }
    return paths;
  }

  // From now on each of those requests is also the step "fetch <path>", as it arrives.
  void RecordInto(Steps& steps) {
    server_.OnArrival([&steps](const report_testing::Received& request) {
      if (std::string path = FetchedPath(request); !path.empty()) steps.Record("fetch " + path);
    });
  }

 private:
  // The path of a file's request; empty for a version query or another method.
  static std::string FetchedPath(const report_testing::Received& request) {
    std::string path = request.target.substr(0, request.target.find('?'));
    return request.method == "GET" && path != "/v1/version/query" ? path : "";
  }

  void Answer(const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(mutex_);
    if (request.path == "/v1/version/query") {
      auto version = versions_.find(request.get_param_value("product"));
      if (version == versions_.end()) {
        response.set_content(R"({"code":1,"msg":"no such product"})", "application/json");
        return;
      }
      int numbers[4] = {};
      std::sscanf(version->second.c_str(), "%d.%d.%d.%d", &numbers[0], &numbers[1], &numbers[2], &numbers[3]);
      nlohmann::json reply = {{"code", 0},
                              {"msg", "ok"},
                              {"data",
                               {{"product", request.get_param_value("product")},
                                {"major", numbers[0]},
                                {"minor", numbers[1]},
                                {"micro", numbers[2]},
                                {"hotfix", numbers[3]}}}};
      response.set_content(reply.dump(), "application/json");
      return;
    }
    auto file = files_.find(request.path);
    if (file == files_.end()) {
      response.status = 404;
      response.set_content("not found", "text/plain");
      return;
    }
    response.set_content(file->second, "application/octet-stream");
  }

  std::mutex mutex_;
  std::map<std::string, std::string> versions_;
  std::map<std::string, std::string> files_;
  report_testing::ReportServer server_;  // last: it answers from the tables above
};

}  // namespace testing_support
