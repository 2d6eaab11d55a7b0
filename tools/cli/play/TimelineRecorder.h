// TimelineRecorder: hears everything a play run does and writes it into the run's Timeline.
//
// It is the analytic observer that the harness subscribes (every KRAnalyticObserver operation
// becomes a "callback" entry named after the operation), and while installed it is also the
// process's poll listener (KLPollMonitor, "poll" entries) and the reports manager's send
// observer ("beacon" entries, the URL as sent). Actions, failed host calls and the answers of
// the playback policy are written by the runner through recordAction, recordError and
// recordPolicy.
//
// Threads: the observer operations and poll records arrive on the main thread; beacons on the
// thread that sends them. install() and uninstall() from the main thread. Only one recorder
// may be installed at a time, as the hooks are process-wide.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/KRAnalyticObserver.h"
#include "tools/cli/play/Timeline.h"

namespace kalvora {
struct KLPollRecord;
class KLReport;
}  // namespace kalvora

namespace kalvora::cli {

struct PlayAction;

class TimelineRecorder final : public KRAnalyticObserver,
                               public std::enable_shared_from_this<TimelineRecorder> {
 public:
  explicit TimelineRecorder(std::shared_ptr<Timeline> timeline);
  ~TimelineRecorder() override;

  // Installs the poll listener and the beacon send observer; uninstall removes them. The hooks
  // hold the recorder weakly.
  void install();
  void uninstall();

  void recordAction(const PlayAction& action, nlohmann::ordered_json extra = {});
  // A host call that failed: what was called and the error's code (absent when none was given).
  void recordError(const std::string& call, std::optional<std::int64_t> code,
                   const std::string& message = {});

  // A policy question of the script's line and the manager's answer: {"line", "question",
  // "answer"} and any fields of `extra` (such as a pending seek target).
  void recordPolicy(const PlayAction& action, const std::string& question,
                    nlohmann::ordered_json answer, nlohmann::ordered_json extra = {});

  void recordPoll(const KLPollRecord& record);
  void recordBeacon(const std::shared_ptr<KLReport>& report, const std::string& url);

  // KRAnalyticObserver
  void contentDidStart(double position) override;
  void contentDidPause(double position) override;
  void contentDidResume(double position) override;
  void contentDidEnd(double position) override;
  void trackingEventDidOccur(std::int64_t eventType, std::shared_ptr<KRAdvert> advert) override;
  void trackingEventDidOccur(std::int64_t eventType,
                             std::shared_ptr<KRNonLinearCreative> creative) override;
  void advertBreakDidStart(std::shared_ptr<KRAdBreak> adBreak) override;
  void advertBreakDidEnd(std::shared_ptr<KRAdBreak> adBreak) override;
  std::optional<std::vector<std::string>> advertDidStart(std::shared_ptr<KRAdvert> advert) override;
  void advertDidEnd(std::shared_ptr<KRAdvert> advert) override;
  void linearClickThroughDidOccur(std::shared_ptr<KRLinearCreative> creative) override;
  void nonlinearClickThroughDidOccur(std::shared_ptr<KRNonLinearCreative> creative) override;
  void iconClickThroughDidOccur(std::shared_ptr<KRIndustryIcon> icon) override;
  void iconViewDidOccur(std::shared_ptr<KRIndustryIcon> icon) override;
  void vastPayloadReceived(const std::string& payload) override;
  void timelineUpdateReceived(const std::string& payload) override;

 private:
  void callback(const char* name, nlohmann::ordered_json fields = nlohmann::ordered_json::object());

  std::shared_ptr<Timeline> timeline_;
  bool installed_ = false;
};

}  // namespace kalvora::cli
