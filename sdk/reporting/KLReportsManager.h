// KLReportsManager: the process-wide sender of tracking beacons and publisher of analytic events.
//
// A beacon send fills the macros of the report's URL from a KLReportingParams record, then
// makes one GET on a fresh transfer session and returns at once; the answer is ignored apart
// from telling the optional delegate. Nothing is retried. While analytics are suppressed,
// beacons are held back instead and handed to whoever ends the suppression, and every analytic
// event but advert start and end is dropped.
//
// publish() posts an analytic notification (names and keys in kalvora/KRAnalyticEvents.h) with
// the manager as sender, always on the main thread: directly when called there, otherwise
// through the main queue.
//
// An optional send observer (for diagnostics and the kalvora tool's play harness) hears every
// beacon that is actually sent, with the URL text after macro substitution, synchronously on the
// sending thread just before the transfer starts. Reports held back while suppressed are not
// sent, so the observer does not hear them.
//
// Threads: every operation may be called from any thread. The suppression flag, the held-back
// list, the delegate and the send observer are guarded by one mutex, so concurrent sends and
// suppression changes never lose or duplicate a held-back report.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <span>
#include <vector>

#include "reporting/KLReportingParams.h"
#include "reporting/KLReportsDelegate.h"

namespace kalvora {

class KLReport;

class KLReportsManager {
 public:
  using ReportList = std::vector<std::shared_ptr<KLReport>>;
  // The report and the URL text as sent.
  using SendObserver = std::function<void(const std::shared_ptr<KLReport>&, const std::string&)>;

  // The time limit of each whole beacon transfer when no delegate gives one, in seconds: as long
  // as the library's requests to the service wait by default. The transfer system's own default
  // (two minutes) would let a server that never answers, or answers a byte at a time, hold
  // every beacon's connection that long.
  static constexpr double kDefaultTimeout = 15;
  // Replaces that limit (seconds; 0 or less means the transfer system's defaults). Tests use a
  // short one.
  void setDefaultTimeout(double seconds);
  double defaultTimeout() const;

  // The one instance, made on first use by whichever thread asks first; it is never destroyed,
  // so transfers that complete during process exit still find it.
  static KLReportsManager& sharedReportsManager();

  KLReportsManager(const KLReportsManager&) = delete;
  KLReportsManager& operator=(const KLReportsManager&) = delete;

  // Held weakly: a delegate that goes away is simply no longer told.
  void setDelegate(std::weak_ptr<KLReportsDelegate> delegate);
  std::shared_ptr<KLReportsDelegate> delegate() const;
  // Replaces the send observer; an empty function removes it. It is called outside the lock, so
  // it may send or replace itself, but it must not block for long: the send waits for it.
  void setSendObserver(SendObserver observer);

  bool suppress() const;

  // sendReport for each report in order, with the same params.
  void sendReports(std::span<const std::shared_ptr<KLReport>> reports,
                   const KLReportingParams& params);
  // Drops a report without a source or whose filled URL is not a URL.
  void sendReport(const std::shared_ptr<KLReport>& report, const KLReportingParams& params);

  // The URL text with the macros filled: "[CACHEBUSTING]" by a fresh number from 10000001 to
  // 99999998 (the same in every place of this call), then "[ASSETURI]", "[CONTENTPLAYHEAD]" and
  // "[KL:ACTUAL_DURATION]" by the encoded params where present; each in plain and in
  // percent-encoded form, every occurrence, case-sensitive.
  std::string performMacroSubstitutionForUrl(std::string_view url,
                                             const KLReportingParams& params) const;

  // Turning suppression on or off. Absent when the flag does not change and when it is turned
  // on; turning it off answers the reports held back meanwhile, in order, and forgets them.
  std::optional<ReportList> suppressReports(bool suppress);

  // Publishes the event with keys[i] -> values[i]. The lists must have the same length, else
  // nothing is published. A value counts as absent, and ends the list there, when it is an empty
  // std::any or a null item pointer; so an event whose item is missing is dropped. The helpers
  // of reporting/KLAnalyticValues.h make values of the types the keys carry.
  void publish(std::vector<std::any> values, std::vector<std::string_view> keys,
               std::string_view event);

 private:
  KLReportsManager() = default;
  ~KLReportsManager() = default;

  mutable std::mutex mutex_;
  bool suppress_ = false;                        // guarded by mutex_
  std::optional<ReportList> suppressedReports_;  // guarded by mutex_; present while suppressed
  std::weak_ptr<KLReportsDelegate> delegate_;    // guarded by mutex_
  std::shared_ptr<SendObserver> sendObserver_;   // guarded by mutex_
  double defaultTimeout_ = kDefaultTimeout;      // guarded by mutex_
};

}  // namespace kalvora
