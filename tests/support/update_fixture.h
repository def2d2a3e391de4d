#pragma once
// The frame of the update engine's tests: a launcher folder as the working
// directory, a headless page that records the events it receives, a report
// server that the usage reports reach, a publisher for the version queries
// and the downloads, and an update thread beside the page's message loop.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/action_log/action_log.h"
#include "app/action_log/report_client.h"
#include "app/action_log/worker_pool.h"
#include "app/app/settings.h"
#include "app/app/update.h"
#include "app/app/window.h"
#include "app/model/branch.h"
#include "support/in_folder.h"
#include "support/publisher_server.h"
#include "support/recording_page.h"
#include "support/report_server.h"
#include "support/steps.h"

namespace testing_support {

// What a test's end-of-process function throws, so the update thread stops
// where the process would have ended.
struct ProcessEnded {
  int code;
};

class UpdateFixture : public InFolder {
 protected:
  static constexpr const char* kBranch = "windows_zelk";

  void SetUp() override {
    InFolder::SetUp();
    saved_ = {app::APIServerBaseURL, app::AppBranch,          app::AppVersion.Load(),
              app::IsEditor,         app::LauncherOSSBaseURL, app::QrvOSSBaseURL};
    app::APIServerBaseURL = publisher_.Base();
    app::AppBranch = kBranch;
    app::AppVersion.Store("1.0.0.0");
    app::IsEditor = false;
    app::LauncherOSSBaseURL = publisher_.Base() + LauncherFolder();
    app::QrvOSSBaseURL = publisher_.Base() + GameFolder();
    app::endProcess = [](int code) { throw ProcessEnded{code}; };
    action_log::ActionLog = action_log::action(reports_.URL(), &pool_, &client_);

    app::downloadClient = std::make_unique<platform::DownloadClient>(app::DownloadClientSettings());
    page_.emplace();

    page_->RecordInto(steps_);
    publisher_.RecordInto(steps_);
    reports_.OnArrival([this](const report_testing::Received& request) {
      if (request.Field("detail").find(kEndOfTest) != std::string::npos) return;
      steps_.Record("report " + request.Field("event"));
    });
  }

  void TearDown() override {
    page_.reset();
    app::downloadClient.reset();
    action_log::ActionLog = action_log::action();
    app::endProcess = std::_Exit;
    std::tie(app::APIServerBaseURL, app::AppBranch) = std::tie(saved_.api, saved_.branch);
    app::AppVersion.Store(saved_.version);
    app::IsEditor = saved_.editor;
    std::tie(app::LauncherOSSBaseURL, app::QrvOSSBaseURL) = std::tie(saved_.launcherBase, saved_.gameBase);
    InFolder::TearDown();
  }

  // The download bases' paths on the publisher.
  static std::string LauncherFolder() { return std::string("/launcher/") + kBranch; }
  static std::string GameFolder() { return "/qrv/" + *model::GetQrvOSSName(kBranch); }

  // Runs `step` on an update thread while this thread runs the page's message
  // loop. The exit code when the step ended the process.
  std::optional<int> OnUpdateThread(const std::function<void()>& step) {
    std::optional<int> ended;
    page_->RunOnUpdateThread([&] {
      try {
        step();
      } catch (const ProcessEnded& end) {
        ended = end.code;
      }
    });
    return ended;
  }

  // The events the page received, each as its name and data; a row of
  // "download" events counts as one, without data.
  std::vector<std::string> Events() const {
    std::vector<std::string> events;
    for (const PageEvent& event : page_->Events()) {
      if (event.name == "download") {
        if (events.empty() || events.back() != "download") events.push_back("download");
      } else {
        events.push_back(event.name + " " + event.data.ToJson());
      }
    }
    return events;
  }

  // The data of every "download" event, in order.
  std::vector<platform::Value> Downloads() const {
    std::vector<platform::Value> downloads;
    for (const PageEvent& event : page_->Events("download")) downloads.push_back(event.data);
    return downloads;
  }

  // The reports sent so far, each as its event and the values of its detail
  // (machine identifier left out). A last report of its own marks the end:
  // the one report worker sends in order, so every earlier one has been sent.
  std::vector<std::string> Reports() {
    action_log::ActionLog.Close(kEndOfTest);
    std::vector<std::string> reports;
    for (const report_testing::Received& request : reports_.Requests()) {
      nlohmann::json detail = nlohmann::json::parse(request.Field("detail"));
      if (detail.value("appVersion", "") == kEndOfTest) continue;
      std::string report = request.Field("event");
      for (const char* key : {"product", "appVersion", "latestVersion", "bytes"}) {
        if (detail.contains(key))
          report += " " + (detail[key].is_string() ? detail[key].get<std::string>() : detail[key].dump());
      }
      reports.push_back(report);
    }
    return reports;
  }

  // What the page, the publisher and the report server saw, in one order:
  // "event <name>" (a row of "download" events as one), "fetch <path>",
  // "report <event>"; tests add what they watch.
  Steps steps_;
  std::optional<RecordingPage> page_;
  report_testing::ReportServer reports_;
  Publisher publisher_;

 private:
  // The version of the report that marks the end of the reports.
  static constexpr const char* kEndOfTest = "end of test";

  struct Saved {
    std::string api, branch, version;
    bool editor = false;
    std::string launcherBase, gameBase;
  } saved_;
  action_log::ReportClient client_{{}};
  action_log::WorkerPool pool_{{.workers = 1}};
};

}  // namespace testing_support
