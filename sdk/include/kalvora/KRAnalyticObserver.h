// KRAnalyticObserver: the host's receiver of analytic events.
//
// A host subscribes an observer to a session manager (subscribeToAnalyticEvents) and overrides
// the operations it cares about; every operation has a default that does nothing, so an
// observer that overrides only advertDidEnd hears only advert ends. The session manager keeps a
// subscribed observer alive until it is unsubscribed or the manager shuts down.
//
// Every operation is called on the main thread, never concurrently with another.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalvora {

class KRAdBreak;
class KRAdvert;
class KRLinearCreative;
class KRNonLinearCreative;
class KRIndustryIcon;

class KRAnalyticObserver {
 public:
  virtual ~KRAnalyticObserver() = default;

  // Positions are in seconds; a notification without a position gives 0.
  virtual void contentDidStart(double position) { (void)position; }
  virtual void contentDidPause(double position) { (void)position; }
  virtual void contentDidResume(double position) { (void)position; }
  virtual void contentDidEnd(double position) { (void)position; }

  // eventType is a KRETrackingEvent value.
  virtual void trackingEventDidOccur(std::int64_t eventType, std::shared_ptr<KRAdvert> advert) {
    (void)eventType;
    (void)advert;
  }
  virtual void trackingEventDidOccur(std::int64_t eventType,
                                     std::shared_ptr<KRNonLinearCreative> creative) {
    (void)eventType;
    (void)creative;
  }

  virtual void advertBreakDidStart(std::shared_ptr<KRAdBreak> adBreak) { (void)adBreak; }
  virtual void advertBreakDidEnd(std::shared_ptr<KRAdBreak> adBreak) { (void)adBreak; }

  // May answer the identifiers (nonlinearIdentifier) of the advert's non-linear creatives that
  // the observer shows. The answers of all observers are merged in first-seen order without
  // duplicates and handed to the dispatcher's source, when it was made with one.
  virtual std::optional<std::vector<std::string>> advertDidStart(std::shared_ptr<KRAdvert> advert) {
    (void)advert;
    return std::nullopt;
  }
  virtual void advertDidEnd(std::shared_ptr<KRAdvert> advert) { (void)advert; }

  virtual void linearClickThroughDidOccur(std::shared_ptr<KRLinearCreative> creative) {
    (void)creative;
  }
  virtual void nonlinearClickThroughDidOccur(std::shared_ptr<KRNonLinearCreative> creative) {
    (void)creative;
  }
  virtual void iconClickThroughDidOccur(std::shared_ptr<KRIndustryIcon> icon) { (void)icon; }
  virtual void iconViewDidOccur(std::shared_ptr<KRIndustryIcon> icon) { (void)icon; }

  // The text of the VAST or VMAP document just received from the ad service.
  virtual void vastPayloadReceived(const std::string& payload) { (void)payload; }
  virtual void timelineUpdateReceived(const std::string& payload) { (void)payload; }
};

}  // namespace kalvora
