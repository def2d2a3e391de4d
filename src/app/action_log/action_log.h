#pragma once
// Usage reports: each action computes the machine identifier on the calling
// thread and hands its report to the report worker pool. Only Close waits,
// and only for its own report. Reporting is best effort: a failure is one
// WARN line, never retried and never seen by the caller.
#include <cstdint>
#include <string>

#include "app/action_log/report_form.h"

namespace action_log {

class WorkerPool;
class ReportClient;

// Creates the report client and the report worker pool (whose threads start
// now) and fills ActionLog. Called once, before the log exists: writes
// nothing and sends nothing.
void InitActionLog(const std::string& logserver);

class action {
 public:
  // Empty: every report is dropped.
  action() = default;
  // Reports go to `url` through `client`, run by `wp`; both outlive the action.
  action(std::string url, WorkerPool* wp, const ReportClient* client) : url(std::move(url)), wp(wp), client(client) {}

  void Open(const std::string& appVersion) const;
  void Update(const std::string& product, const std::string& appVersion, const std::string& latestVersion,
              int64_t totalBytes) const;
  void UpdateComplete(const std::string& product, const std::string& appVersion, const std::string& latestVersion,
                      int64_t totalBytes) const;
  void Launch(const std::string& appVersion) const;
  // Returns once its own report has been sent, has failed or has been
  // dropped; at once when the pool is closed.
  void Close(const std::string& appVersion) const;

  std::string url;
  WorkerPool* wp = nullptr;
  const ReportClient* client = nullptr;
};

// The process-wide sender, filled by InitActionLog.
extern action ActionLog;

// Sends one report and judges its reply; runs on a report worker.
void request(const ReportClient& client, const std::string& url, const std::string& event, const Options& options);

}  // namespace action_log
