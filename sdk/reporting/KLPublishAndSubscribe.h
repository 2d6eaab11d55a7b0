// KLPublishAndSubscribe: fans the analytic notifications out to the host's observers.
//
// Each session manager owns one. From creation to destruction it observes the sixteen analytic
// notifications of kalvora/KRAnalyticEvents.h on the default notification centre, for the
// source as sender or, without a source, for every sender; each notification becomes a call of
// the matching KRAnalyticObserver operation on every subscriber, in subscription order. After an
// advert start it tells the source which non-linear creatives the observers displayed.
//
// Subscribers are held strongly until removed. The list is walked by index and its length read
// anew at each step, so a subscriber added during a dispatch is called in that dispatch, and
// one removed during a dispatch shifts the later ones down by one.
//
// Threads: main thread only. The reports manager posts every analytic notification there, and
// the subscription calls are expected there too; nothing is locked. The last owner may let go on
// any thread: the registrations hold the dispatcher weakly, so a post under way skips it.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "kalvora/KRAnalyticObserver.h"
#include "kalvora/platform/NotificationCenter.h"
#include "reporting/KLBroadcastEventDelegate.h"

namespace kalvora {

class KLPublishAndSubscribe : public std::enable_shared_from_this<KLPublishAndSubscribe> {
 public:
  using SubscriberList = std::vector<std::shared_ptr<KRAnalyticObserver>>;

  // source may be null: every sender is heard and nobody is told of displayed creatives. The
  // source is held weakly.
  static std::shared_ptr<KLPublishAndSubscribe> initWithSource(
      const std::shared_ptr<KLBroadcastEventDelegate>& source);
  // Removes the sixteen observations.
  ~KLPublishAndSubscribe();

  KLPublishAndSubscribe(const KLPublishAndSubscribe&) = delete;
  KLPublishAndSubscribe& operator=(const KLPublishAndSubscribe&) = delete;

  // Appends the observer unless it is null or already subscribed.
  void subscribe(std::shared_ptr<KRAnalyticObserver> observer);
  void unsubscribe(const std::shared_ptr<KRAnalyticObserver>& observer);
  void unsubscribeAll();

  SubscriberList subscribers() const { return subscribers_; }
  std::shared_ptr<KLBroadcastEventDelegate> source() const { return source_.lock(); }

  static bool arrayContainsString(const std::vector<std::string>& array, std::string_view string);

  // The notification handlers, one per analytic notification.
  void contentDidStart(const platform::Notification& notification);
  void contentDidPause(const platform::Notification& notification);
  void contentDidResume(const platform::Notification& notification);
  void contentDidEnd(const platform::Notification& notification);
  void advertTrackingEventDidOccur(const platform::Notification& notification);
  void nonlinearTrackingEventDidOccur(const platform::Notification& notification);
  void advertBreakDidStart(const platform::Notification& notification);
  void advertBreakDidEnd(const platform::Notification& notification);
  void advertDidStart(const platform::Notification& notification);
  void advertDidEnd(const platform::Notification& notification);
  void linearClickThroughDidOccur(const platform::Notification& notification);
  void nonlinearClickThroughDidOccur(const platform::Notification& notification);
  void iconClickThroughDidOccur(const platform::Notification& notification);
  void iconViewThroughDidOccur(const platform::Notification& notification);
  void vastReceived(const platform::Notification& notification);
  void vmapReceived(const platform::Notification& notification);

 private:
  struct Token {};

 public:
  // Use initWithSource; the observations need the shared owner.
  KLPublishAndSubscribe(Token, const std::shared_ptr<KLBroadcastEventDelegate>& source);

 private:
  void registerObservations();
  template <typename Call>
  void dispatch(const Call& call);

  SubscriberList subscribers_;
  std::weak_ptr<KLBroadcastEventDelegate> source_;
  const void* sender_;  // the source's identity, fixed at creation; null hears every sender
};

}  // namespace kalvora
