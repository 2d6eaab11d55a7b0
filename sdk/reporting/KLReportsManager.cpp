/*
 * Turns reports into single GET requests and analytic events into main-thread notifications, with
 * one suppression flag steering both paths. A send fills the URL, then under the mutex either
 * stores the report or copies out the delegate, observer and time limit, and does the rest
 * unlocked. Publishing validates its values first, then lets the flag drop the event or an advert
 * start empty the stored list. Whoever switches suppression off receives that list and must send
 * it, since nothing here does so.
 */
#include "reporting/KLReportsManager.h"

#include <cstdint>
#include <utility>

#include "base/KLParsingUtils.h"
#include "kalvora/KRAnalyticEvents.h"
#include "kalvora/platform/NotificationCenter.h"
#include "kalvora/platform/RunLoop.h"
#include "kalvora/platform/URL.h"
#include "model/KLReport.h"
#include "platform/HTTPSession.h"
#include "platform/Random.h"
#include "reporting/KLAnalyticValues.h"

namespace kalvora {

namespace {

// The draw is added to the base, so the sum keeps eight digits: a draw of 0 gives 10000001, and
// 89999997 gives 99999998.
constexpr std::uint32_t kCacheBustingRange = 89999998;
constexpr std::uint32_t kCacheBustingBase = 10000001;

void replaceAll(std::string& text, std::string_view what, std::string_view with) {
  // Most URLs lack most macros; looking first avoids building a new string for each of them.
  if (text.find(what) != std::string::npos) {
    text = KLParsingUtils::replacingOccurrences(text, what, with);
  }
}

void replaceBoth(std::string& text, std::string_view plain, std::string_view encoded,
                 const std::optional<std::string>& value) {
  // Absent differs from empty here: an empty text still replaces the macro, with nothing.
  if (!value) return;
  replaceAll(text, plain, *value);
  replaceAll(text, encoded, *value);
}

}  // namespace

KLReportsManager& KLReportsManager::sharedReportsManager() {
  // A function-local static is initialised exactly once even when several threads race to it.
  // The instance is deliberately leaked so it outlives every transfer and static destructor.
  static KLReportsManager* const instance = new KLReportsManager();
  return *instance;
}

void KLReportsManager::setDelegate(std::weak_ptr<KLReportsDelegate> delegate) {
  std::lock_guard<std::mutex> guard(mutex_);
  delegate_ = std::move(delegate);
}

void KLReportsManager::setDefaultTimeout(double seconds) {
  std::lock_guard<std::mutex> guard(mutex_);
  defaultTimeout_ = seconds;
}

double KLReportsManager::defaultTimeout() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return defaultTimeout_;
}

// The caller gets a strong reference, so the delegate cannot vanish between the null check and the
// call made on it.
std::shared_ptr<KLReportsDelegate> KLReportsManager::delegate() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return delegate_.lock();
}

void KLReportsManager::setSendObserver(SendObserver observer) {
  // Shared ownership lets a send that has already copied the pointer finish its call after another
  // thread replaces the observer.
  auto next = observer ? std::make_shared<SendObserver>(std::move(observer)) : nullptr;
  std::lock_guard<std::mutex> guard(mutex_);
  sendObserver_ = std::move(next);
}

bool KLReportsManager::suppress() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return suppress_;
}

void KLReportsManager::sendReports(std::span<const std::shared_ptr<KLReport>> reports,
                                   const KLReportingParams& params) {
  for (const auto& report : reports) sendReport(report, params);
}

std::string KLReportsManager::performMacroSubstitutionForUrl(
    std::string_view url, const KLReportingParams& params) const {
  std::string text(url);
  const std::string cacheBuster =
      std::to_string(static_cast<long>(platform::Random::uniform(kCacheBustingRange)) +
                     static_cast<long>(kCacheBustingBase));
  replaceAll(text, "[CACHEBUSTING]", cacheBuster);
  replaceAll(text, "%5BCACHEBUSTING%5D", cacheBuster);
  replaceBoth(text, "[ASSETURI]", "%5BASSETURI%5D", params.encodedAssetUri());
  replaceBoth(text, "[CONTENTPLAYHEAD]", "%5BCONTENTPLAYHEAD%5D", params.encodedPlayhead());
  replaceBoth(text, "[KL:ACTUAL_DURATION]", "%5BKL%3AACTUAL_DURATION%5D",
              params.encodedBreakDuration());
  return text;
}

void KLReportsManager::sendReport(const std::shared_ptr<KLReport>& report,
                                  const KLReportingParams& params) {
  if (!report || !report->source()) return;
  // Filling comes before the suppression check, so a report with an unusable URL is never held
  // back. The filled text is not stored: a held report is filled anew, with a new cache-busting
  // number, when it is sent later.
  auto url = platform::URL::fromString(performMacroSubstitutionForUrl(*report->source(), params));
  if (!url) return;

  std::shared_ptr<KLReportsDelegate> current;
  std::shared_ptr<SendObserver> observer;
  double defaultTimeout = kDefaultTimeout;
  {
    // Testing the flag and storing the report under one lock keeps suppressReports from taking the
    // list in between. The mutex is not recursive, so the observer and delegate are called only
    // after it is released.
    std::lock_guard<std::mutex> guard(mutex_);
    if (suppress_) {
      suppressedReports_->push_back(report);
      return;
    }
    current = delegate_.lock();
    observer = sendObserver_;
    defaultTimeout = defaultTimeout_;
  }
  if (observer) (*observer)(report, url->absoluteString());

  auto configuration = platform::HTTPSessionConfiguration::defaultConfiguration();
  configuration.timeoutIntervalForResource =
      current ? static_cast<double>(current->timeout()) : defaultTimeout;
  configuration.requestCachePolicy = platform::CachePolicy::ReloadIgnoringLocalCacheData;
  if (params.userAgent()) configuration.additionalHeaders["User-Agent"] = *params.userAgent();

  auto session = platform::HTTPSession::create(std::move(configuration));
  // The delegate is looked up again on completion, so one installed during the transfer hears the
  // outcome. A 204 counts as success; a 404 reaches report() with a null error.
  session->dataTask(
      *url, [this, report](std::optional<std::string>, platform::HTTPResponsePtr response,
                           platform::ErrorPtr error) {
        auto receiver = delegate();
        if (!receiver) return;
        if (!error && response && response->statusCode >= 200 && response->statusCode <= 299) {
          receiver->reportDidSendSuccessfully(report);
        } else {
          receiver->report(report, std::move(error));
        }
      });
}

std::optional<KLReportsManager::ReportList> KLReportsManager::suppressReports(bool suppress) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (suppress == suppress_) return std::nullopt;
  suppress_ = suppress;
  if (suppress) {
    suppressedReports_.emplace();
    suppressedReports_->reserve(5);
    return std::nullopt;
  }
  // Moving from an optional leaves it engaged, hence the reset. If nothing was held back the
  // answer is an empty list, not an absent one.
  std::optional<ReportList> heldBack = std::move(suppressedReports_);
  suppressedReports_.reset();
  return heldBack;
}

void KLReportsManager::publish(std::vector<std::any> values, std::vector<std::string_view> keys,
                               std::string_view event) {
  // An absent value ends the list, so an event whose item is missing has fewer values than keys.
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (analytic::isAbsent(values[i])) {
      values.resize(i);
      break;
    }
  }
  // For example, a null advert followed by a tracking event type is cut to zero values against two
  // keys, and nothing is posted.
  if (values.size() != keys.size()) return;

  {
    std::lock_guard<std::mutex> guard(mutex_);
    if (suppress_) {
      // While suppressed only the beacons since the latest advert start are kept.
      if (event == KlAdvertStartNotification) suppressedReports_->clear();
      if (event != KlAdvertStartNotification && event != KlAdvertEndNotification) return;
    }
  }

  platform::UserInfo userInfo;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    userInfo.insert_or_assign(std::string(keys[i]), std::move(values[i]));
  }

  auto& mainLoop = platform::RunLoop::main();
  if (mainLoop.isMainThread()) {
    platform::NotificationCenter::defaultCenter().post(event, this, std::move(userInfo));
    return;
  }
  // The closure may run after the caller has returned, so it owns a copy of the event name rather
  // than the view.
  mainLoop.post([this, name = std::string(event), userInfo = std::move(userInfo)]() mutable {
    platform::NotificationCenter::defaultCenter().post(name, this, std::move(userInfo));
  });
}

}  // namespace kalvora
