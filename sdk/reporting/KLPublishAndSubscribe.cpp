/*
 * Turns posts of the default notification centre into calls on the subscribed observers.
 * initWithSource builds the dispatcher and registers one handler per analytic notification,
 * filtered by the source's address as sender. A handler reads the typed values out of the
 * notification, with a neutral default for a missing one, and passes them through dispatch() to
 * the observers in order of subscription. An advert start also carries an answer back: the
 * identifiers the observers return are merged and handed to the source.
 */
#include "reporting/KLPublishAndSubscribe.h"

#include <algorithm>
#include <cstdint>
#include <optional>

#include "kalvora/KRAnalyticEvents.h"
#include "model/KLAdvert.h"

namespace kalvora {

namespace {

using platform::Notification;
using Handler = void (KLPublishAndSubscribe::*)(const Notification&);

// One handler per notification, in the order of kKlAnalyticNotifications.
constexpr Handler kHandlers[] = {
    &KLPublishAndSubscribe::contentDidStart,
    &KLPublishAndSubscribe::contentDidPause,
    &KLPublishAndSubscribe::contentDidResume,
    &KLPublishAndSubscribe::contentDidEnd,
    &KLPublishAndSubscribe::advertTrackingEventDidOccur,
    &KLPublishAndSubscribe::nonlinearTrackingEventDidOccur,
    &KLPublishAndSubscribe::advertBreakDidStart,
    &KLPublishAndSubscribe::advertBreakDidEnd,
    &KLPublishAndSubscribe::advertDidStart,
    &KLPublishAndSubscribe::advertDidEnd,
    &KLPublishAndSubscribe::linearClickThroughDidOccur,
    &KLPublishAndSubscribe::nonlinearClickThroughDidOccur,
    &KLPublishAndSubscribe::iconClickThroughDidOccur,
    &KLPublishAndSubscribe::iconViewThroughDidOccur,
    &KLPublishAndSubscribe::vastReceived,
    &KLPublishAndSubscribe::vmapReceived,
};
// Only the counts are compared here. Two swapped entries would still compile and send
// notifications to the wrong handlers, so a new notification needs its handler at the same index
// in both lists.
static_assert(std::size(kHandlers) == kKlAnalyticNotifications.size());

// A missing position reads as 0.0, which observers cannot tell from the real start of the stream.
double positionOf(const Notification& n) {
  const auto* value = n.get<double>(kKlPlayheadPosition);
  return value ? *value : 0.0;
}

// The number is read as the 32-bit type that analytic::trackingEvent stores and widened only
// afterwards, because values are looked up by their exact type. A missing one gives 0, the general
// event.
std::int64_t eventTypeOf(const Notification& n) {
  const auto* value = n.get<std::int32_t>(kKlTrackingEvent);
  return value ? static_cast<std::int64_t>(*value) : 0;
}

// T has to be the interface type that analytic::item stores, such as KRAdvert; a lookup as
// KLAdvert would not find the same object. A missing item gives null, and the handlers still call
// the observers with it.
template <typename T>
std::shared_ptr<T> itemOf(const Notification& n, std::string_view key) {
  const auto* value = n.get<std::shared_ptr<T>>(key);
  return value ? *value : nullptr;
}

// Missing text becomes an empty string, so observers receive a payload call either way.
std::string payloadOf(const Notification& n) {
  const auto* value = n.get<std::string>(kKlPayloadKey);
  return value ? *value : std::string();
}

}  // namespace

std::shared_ptr<KLPublishAndSubscribe> KLPublishAndSubscribe::initWithSource(
    const std::shared_ptr<KLBroadcastEventDelegate>& source) {
  auto dispatcher = std::make_shared<KLPublishAndSubscribe>(Token{}, source);
  // Registration has to follow make_shared: inside the constructor weak_from_this() would still be
  // empty, and every handler would find no dispatcher to call.
  dispatcher->registerObservations();
  return dispatcher;
}

// The source is held weakly, so the dispatcher does not keep it alive. Its plain address is stored
// separately because it is needed as the sender key even after the source is gone.
KLPublishAndSubscribe::KLPublishAndSubscribe(
    Token, const std::shared_ptr<KLBroadcastEventDelegate>& source)
    : source_(source), sender_(source.get()) {}

KLPublishAndSubscribe::~KLPublishAndSubscribe() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // Removal uses the same observer, name and sender as the registration, so other dispatchers'
  // registrations are not addressed.
  for (std::string_view name : kKlAnalyticNotifications) center.removeObserver(this, name, sender_);
}

void KLPublishAndSubscribe::registerObservations() {
  auto& center = platform::NotificationCenter::defaultCenter();
  // The handlers hold the dispatcher weakly: one that is being destroyed while a post is under
  // way on another thread is skipped instead of being called half-destroyed.
  std::weak_ptr<KLPublishAndSubscribe> weakSelf = weak_from_this();
  for (std::size_t i = 0; i < kKlAnalyticNotifications.size(); ++i) {
    Handler handler = kHandlers[i];
    center.addObserver(this, std::string(kKlAnalyticNotifications[i]), sender_,
                       [weakSelf, handler](const Notification& n) {
                         // The locked pointer also keeps the dispatcher alive until the handler
                         // returns, even if an observer drops the last outside reference to it
                         // meanwhile.
                         if (auto self = weakSelf.lock()) ((*self).*handler)(n);
                       });
  }
}

void KLPublishAndSubscribe::subscribe(std::shared_ptr<KRAnalyticObserver> observer) {
  if (!observer) return;
  // Observers are compared by pointer, so subscribing the same object twice still gives one call
  // per post, and it keeps its original place in the order.
  if (std::find(subscribers_.begin(), subscribers_.end(), observer) != subscribers_.end()) return;
  subscribers_.push_back(std::move(observer));
}

// Removing one entry is enough since subscribe() admits no duplicates. An unknown or null observer
// changes nothing.
void KLPublishAndSubscribe::unsubscribe(const std::shared_ptr<KRAnalyticObserver>& observer) {
  auto it = std::find(subscribers_.begin(), subscribers_.end(), observer);
  if (it != subscribers_.end()) subscribers_.erase(it);
}

void KLPublishAndSubscribe::unsubscribeAll() {
  SubscriberList removed;
  removed.swap(subscribers_);
  // The observers are released here, after the list is already empty, so an observer whose
  // destruction calls back into the dispatcher finds a consistent list.
}

bool KLPublishAndSubscribe::arrayContainsString(const std::vector<std::string>& array,
                                                std::string_view string) {
  return std::find(array.begin(), array.end(), string) != array.end();
}

// Runs the call for each observer before returning, which is why the handlers' lambdas may capture
// their locals by reference. New observers are appended, so with two subscribers one added during
// the first call lands at index 2 and still receives the current post.
template <typename Call>
void KLPublishAndSubscribe::dispatch(const Call& call) {
  // By index with the length read anew: observers may subscribe or unsubscribe while they are
  // called. The local reference keeps an observer alive while it runs, even if it removes
  // itself.
  for (std::size_t i = 0; i < subscribers_.size(); ++i) {
    std::shared_ptr<KRAnalyticObserver> observer = subscribers_[i];
    call(*observer);
  }
}

void KLPublishAndSubscribe::contentDidStart(const Notification& n) {
  const double position = positionOf(n);
  dispatch([&](KRAnalyticObserver& o) { o.contentDidStart(position); });
}

void KLPublishAndSubscribe::contentDidPause(const Notification& n) {
  const double position = positionOf(n);
  dispatch([&](KRAnalyticObserver& o) { o.contentDidPause(position); });
}

void KLPublishAndSubscribe::contentDidResume(const Notification& n) {
  const double position = positionOf(n);
  dispatch([&](KRAnalyticObserver& o) { o.contentDidResume(position); });
}

void KLPublishAndSubscribe::contentDidEnd(const Notification& n) {
  const double position = positionOf(n);
  dispatch([&](KRAnalyticObserver& o) { o.contentDidEnd(position); });
}

void KLPublishAndSubscribe::advertTrackingEventDidOccur(const Notification& n) {
  const std::int64_t type = eventTypeOf(n);
  auto advert = itemOf<KRAdvert>(n, kKlAdvertItem);
  dispatch([&](KRAnalyticObserver& o) { o.trackingEventDidOccur(type, advert); });
}

// Observers get the same method name as for advert events; the type of the second argument, a
// creative instead of an advert, selects the overload.
void KLPublishAndSubscribe::nonlinearTrackingEventDidOccur(const Notification& n) {
  const std::int64_t type = eventTypeOf(n);
  auto creative = itemOf<KRNonLinearCreative>(n, kKlNonLinearItem);
  dispatch([&](KRAnalyticObserver& o) { o.trackingEventDidOccur(type, creative); });
}

void KLPublishAndSubscribe::advertBreakDidStart(const Notification& n) {
  auto adBreak = itemOf<KRAdBreak>(n, kKlAdBreakItem);
  dispatch([&](KRAnalyticObserver& o) { o.advertBreakDidStart(adBreak); });
}

void KLPublishAndSubscribe::advertBreakDidEnd(const Notification& n) {
  auto adBreak = itemOf<KRAdBreak>(n, kKlAdBreakItem);
  dispatch([&](KRAnalyticObserver& o) { o.advertBreakDidEnd(adBreak); });
}

// Merges the observers' answers in the order first seen, dropping repeats: answers {x, y} and {y,
// z} give {x, y, z}. An observer that answers with no list adds nothing.
void KLPublishAndSubscribe::advertDidStart(const Notification& n) {
  auto advert = itemOf<KRAdvert>(n, kKlAdvertItem);
  std::vector<std::string> displayed;
  dispatch([&](KRAnalyticObserver& o) {
    std::optional<std::vector<std::string>> answer = o.advertDidStart(advert);
    if (!answer) return;
    for (auto& identifier : *answer) {
      // The text is moved out of the answer only after the comparison, which still needs it.
      if (!arrayContainsString(displayed, identifier)) displayed.push_back(std::move(identifier));
    }
  });
  // Runs after all observers have answered, and also with an empty list when none named a
  // creative. The source may have been destroyed by now, in which case the result is discarded.
  if (auto source = source_.lock()) {
    // The cast gives null when the notification carried no advert or one that is not a KLAdvert;
    // the source is told of the start all the same.
    source->creativesDisplayed(std::move(displayed), std::dynamic_pointer_cast<KLAdvert>(advert));
  }
}

void KLPublishAndSubscribe::advertDidEnd(const Notification& n) {
  auto advert = itemOf<KRAdvert>(n, kKlAdvertItem);
  dispatch([&](KRAnalyticObserver& o) { o.advertDidEnd(advert); });
}

void KLPublishAndSubscribe::linearClickThroughDidOccur(const Notification& n) {
  auto creative = itemOf<KRLinearCreative>(n, kKlLinearItem);
  dispatch([&](KRAnalyticObserver& o) { o.linearClickThroughDidOccur(creative); });
}

void KLPublishAndSubscribe::nonlinearClickThroughDidOccur(const Notification& n) {
  auto creative = itemOf<KRNonLinearCreative>(n, kKlNonLinearItem);
  dispatch([&](KRAnalyticObserver& o) { o.nonlinearClickThroughDidOccur(creative); });
}

void KLPublishAndSubscribe::iconClickThroughDidOccur(const Notification& n) {
  auto icon = itemOf<KRIndustryIcon>(n, kKlIconItem);
  dispatch([&](KRAnalyticObserver& o) { o.iconClickThroughDidOccur(icon); });
}

void KLPublishAndSubscribe::iconViewThroughDidOccur(const Notification& n) {
  auto icon = itemOf<KRIndustryIcon>(n, kKlIconItem);
  dispatch([&](KRAnalyticObserver& o) { o.iconViewDidOccur(icon); });
}

void KLPublishAndSubscribe::vastReceived(const Notification& n) {
  const std::string payload = payloadOf(n);
  dispatch([&](KRAnalyticObserver& o) { o.vastPayloadReceived(payload); });
}

// A VMAP document reaches the observers as a timeline update, unlike the VAST text, which has a
// payload call of its own.
void KLPublishAndSubscribe::vmapReceived(const Notification& n) {
  const std::string payload = payloadOf(n);
  dispatch([&](KRAnalyticObserver& o) { o.timelineUpdateReceived(payload); });
}

}  // namespace kalvora
