/*
 * Files launcher activity reports with a report server, mostly without holding up the caller.
 * InitActionLog makes one client and a pool of five workers with a one-second limit, and stores
 * them in the global ActionLog. Each action method first computes the machine identifier. It then
 * packs the URL, the client pointer and its fields into a task and hands the task to the pool. The
 * task calls request, which posts a form and only logs failures. When the action holds no pool,
 * the identifier is still computed but nothing is sent.
 */
#include "app/action_log/action_log.h"

#include <chrono>
#include <functional>

#include "app/action_log/report_client.h"
#include "app/action_log/worker_pool.h"
#include "app/logger/logger.h"
#include "app/utils/machine_id.h"

namespace action_log {

action ActionLog;

namespace {

using Task = std::function<void()>;

// Where a report task sends its report: copies taken when the action is called.
struct Target {
  std::string url;
  // Not owned by the task; it must outlive every queued task, which holds for the client
  // InitActionLog makes, as that client is never freed.
  const ReportClient* client;
};

// The event is kept as a bare pointer; callers pass string literals, so it stays valid when a
// worker runs the task later.
Task versionReportTask(Target target, const char* event, std::string udid, std::string appVersion) {
  return [target = std::move(target), event, udid = std::move(udid), appVersion = std::move(appVersion)] {
    request(*target.client, target.url, event, {{"appVersion", appVersion}, {"udid", udid}});
  };
}

// The task sends the five detail fields here: the versions, the product, the identifier and the
// total byte count.
Task productReportTask(Target target, const char* event, std::string udid, std::string product, std::string appVersion,
                       std::string latestVersion, int64_t totalBytes) {
  return [target = std::move(target), event, udid = std::move(udid), product = std::move(product),
          appVersion = std::move(appVersion), latestVersion = std::move(latestVersion), totalBytes] {
    request(*target.client, target.url, event,
            {{"appVersion", appVersion},
             {"bytes", totalBytes},
             {"latestVersion", latestVersion},
             {"product", product},
             {"udid", udid}});
  };
}

Task openReportTask(Target target, std::string udid, std::string appVersion) {
  return versionReportTask(std::move(target), "launcher_open", std::move(udid), std::move(appVersion));
}

Task updateReportTask(Target target, std::string udid, std::string product, std::string appVersion,
                      std::string latestVersion, int64_t totalBytes) {
  return productReportTask(std::move(target), "launcher_update", std::move(udid), std::move(product),
                           std::move(appVersion), std::move(latestVersion), totalBytes);
}

Task updateCompleteReportTask(Target target, std::string udid, std::string product, std::string appVersion,
                              std::string latestVersion, int64_t totalBytes) {
  return productReportTask(std::move(target), "launcher_update_complete", std::move(udid), std::move(product),
                           std::move(appVersion), std::move(latestVersion), totalBytes);
}

Task launchReportTask(Target target, std::string udid, std::string appVersion) {
  return versionReportTask(std::move(target), "launcher_launch", std::move(udid), std::move(appVersion));
}

Task closeReportTask(Target target, std::string udid, std::string appVersion) {
  return versionReportTask(std::move(target), "launcher_close", std::move(udid), std::move(appVersion));
}

}  // namespace

void InitActionLog(const std::string& logserver) {
  // The client and the pool live until the process ends; nothing shuts them down.
  const auto* client = new ReportClient(platform::ProxySettings::FromEnvironment());
  // Five workers and a hand-over of ten bound the reports in flight, and the one-second limit
  // decides when the pool closes on a stuck server.
  auto* pool = new WorkerPool({.workers = 5, .handOver = 10, .timeLimit = std::chrono::seconds(1)});
  ActionLog = action(logserver, pool, client);
}

// The identifier is computed first, whether or not the report will be sent.

void action::Open(const std::string& appVersion) const {
  // Paid on the calling thread before the pool is consulted, so even a closed or absent pool still
  // costs this call.
  std::string udid = utils::GetPhysicalID();
  if (wp) wp->Submit(openReportTask({url, client}, std::move(udid), appVersion));
}

void action::Update(const std::string& product, const std::string& appVersion, const std::string& latestVersion,
                    int64_t totalBytes) const {
  std::string udid = utils::GetPhysicalID();
  if (wp) wp->Submit(updateReportTask({url, client}, std::move(udid), product, appVersion, latestVersion, totalBytes));
}

void action::UpdateComplete(const std::string& product, const std::string& appVersion, const std::string& latestVersion,
                            int64_t totalBytes) const {
  std::string udid = utils::GetPhysicalID();
  if (wp) {
    wp->Submit(
        updateCompleteReportTask({url, client}, std::move(udid), product, appVersion, latestVersion, totalBytes));
  }
}

void action::Launch(const std::string& appVersion) const {
  std::string udid = utils::GetPhysicalID();
  if (wp) wp->Submit(launchReportTask({url, client}, std::move(udid), appVersion));
}

void action::Close(const std::string& appVersion) const {
  std::string udid = utils::GetPhysicalID();
  // Close alone uses SubmitAndWait, so the caller does not go on until the pool has dealt with the
  // close report.
  if (wp) wp->SubmitAndWait(closeReportTask({url, client}, std::move(udid), appVersion));
}

// The form always carries level "info", aid and uid "0"; only the event name and the encoded
// options vary between reports.
void request(const ReportClient& client, const std::string& url, const std::string& event, const Options& options) {
  Form form;
  form.fields["level"] = "info";
  form.fields["aid"] = "0";
  form.fields["uid"] = "0";
  form.fields["event"] = event;
  form.fields["detail"] = EncodeDetail(options);

  Reply reply = client.PostForm(url, EncodeForm(form));
  // A transport failure is logged and dropped, never returned, so a lost report cannot change what
  // the caller does next.
  if (reply.err) {
    logger::Log.Warn("request logserver error:  %s", reply.err.Message());
    return;
  }
  // A reply that arrives can still be judged unsuccessful by its body; that case is also only
  // logged.
  ReplyVerdict verdict = JudgeReply(reply.body);
  if (!verdict.succeeded) logger::Log.Warn("logserver reply failed. error: %v, params: %+v", verdict.msg, form);
}

}  // namespace action_log
