// The analytic dispatcher: from notifications to observer calls.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kalvora/KRAnalyticEvents.h"
#include "kalvora/platform/NotificationCenter.h"
#include "kalvora/platform/RunLoop.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLIcon.h"
#include "model/KLLinearCreative.h"
#include "model/KLNonLinearCreative.h"
#include "reporting/KLAnalyticValues.h"
#include "reporting/KLPublishAndSubscribe.h"
#include "reporting/KLReportsManager.h"

namespace kalvora {
namespace {

// Names the items it is shown, and writes every call as one line of a shared log.
class Items {
 public:
  // An address that was never registered gives "?", so a wrong object shows up as a readable
  // difference in the log.
  std::string name(const void* item) const {
    if (item == nullptr) return "null";
    auto it = names_.find(item);
    return it == names_.end() ? "?" : it->second;
  }
  template <typename T>
  std::shared_ptr<T> make(std::string name) {
    auto item = std::make_shared<T>();
    // The key is a bare address and keeps nothing alive. The caller has to hold the returned
    // pointer for as long as names are looked up, or a new object could take over the address and
    // the name.
    names_[item.get()] = std::move(name);
    return item;
  }
  // The same object seen through its public protocol has another address.
  template <typename KR, typename T>
  void alias(const std::shared_ptr<T>& item) {
    // Observers receive pointers to the public base, and the cast may shift the address, so both
    // addresses get the same name. The item must come from make() first, since otherwise an empty
    // name is stored.
    names_[static_cast<KR*>(item.get())] = names_[item.get()];
  }

 private:
  std::map<const void*, std::string> names_;
};

// Writes each call as the tag, the operation and its arguments. Observers sharing one log
// therefore also show the order in which they were called relative to each other.
class RecordingObserver : public KRAnalyticObserver {
 public:
  RecordingObserver(std::string tag, std::vector<std::string>& log, const Items& items)
      : tag_(std::move(tag)), log_(log), items_(items) {}

  void contentDidStart(double p) override { line("contentDidStart", p); }
  void contentDidPause(double p) override { line("contentDidPause", p); }
  void contentDidResume(double p) override { line("contentDidResume", p); }
  void contentDidEnd(double p) override { line("contentDidEnd", p); }
  // The two overloads differ only in the type of the second argument, so the logged name carries a
  // suffix that tells which one was chosen.
  void trackingEventDidOccur(std::int64_t type, std::shared_ptr<KRAdvert> a) override {
    line("trackingEventDidOccur:forAdvert", type, a.get());
  }
  void trackingEventDidOccur(std::int64_t type, std::shared_ptr<KRNonLinearCreative> c) override {
    line("trackingEventDidOccur:forNonLinearCreative", type, c.get());
  }
  void advertBreakDidStart(std::shared_ptr<KRAdBreak> b) override {
    line("advertBreakDidStart", b.get());
  }
  void advertBreakDidEnd(std::shared_ptr<KRAdBreak> b) override {
    line("advertBreakDidEnd", b.get());
  }
  std::optional<std::vector<std::string>> advertDidStart(std::shared_ptr<KRAdvert> a) override {
    // The line is written before the hook runs, so the call is on record even when the hook
    // changes the subscriptions or releases the dispatcher.
    line("advertDidStart", a.get());
    if (onAdvertStart) onAdvertStart();
    return displayed;
  }
  void advertDidEnd(std::shared_ptr<KRAdvert> a) override { line("advertDidEnd", a.get()); }
  void linearClickThroughDidOccur(std::shared_ptr<KRLinearCreative> c) override {
    line("linearClickThroughDidOccur", c.get());
  }
  void nonlinearClickThroughDidOccur(std::shared_ptr<KRNonLinearCreative> c) override {
    line("nonlinearClickThroughDidOccur", c.get());
  }
  void iconClickThroughDidOccur(std::shared_ptr<KRIndustryIcon> i) override {
    line("iconClickThroughDidOccur", i.get());
  }
  void iconViewDidOccur(std::shared_ptr<KRIndustryIcon> i) override {
    line("iconViewDidOccur", i.get());
  }
  void vastPayloadReceived(const std::string& text) override {
    log_.push_back(tag_ + " vast " + text);
  }
  void timelineUpdateReceived(const std::string& text) override {
    log_.push_back(tag_ + " vmap " + text);
  }

  // What advertDidStart() returns; while it is unset the observer gives no answer, which is not
  // the same as an empty list.
  std::optional<std::vector<std::string>> displayed;
  std::function<void()> onAdvertStart;

 private:
  void line(const char* op, double position) {
    // A stream prints 12.5 as "12.5" and 600 as "600", where std::to_string would add six
    // decimals.
    std::ostringstream out;
    out << tag_ << ' ' << op << ' ' << position;
    log_.push_back(out.str());
  }
  void line(const char* op, const void* item) {
    log_.push_back(tag_ + ' ' + op + ' ' + items_.name(item));
  }
  void line(const char* op, std::int64_t type, const void* item) {
    log_.push_back(tag_ + ' ' + op + ' ' + std::to_string(type) + ' ' + items_.name(item));
  }

  std::string tag_;
  // The log and the names are held by reference, so the fixture that owns them has to outlive
  // every observer.
  std::vector<std::string>& log_;
  const Items& items_;
};

// Remembers what the dispatcher tells its source.
class RecordingSource : public KLBroadcastEventDelegate {
 public:
  void creativesDisplayed(std::optional<std::vector<std::string>> ids,
                          std::shared_ptr<KLAdvert> advert) override {
    // Keeps the optional as it came, so a test can tell an absent list from an empty one.
    calls.push_back({std::move(ids), std::move(advert)});
  }
  std::vector<std::pair<std::optional<std::vector<std::string>>, std::shared_ptr<KLAdvert>>> calls;
};

// Sends notifications through the shared reports manager or the default notification center and
// reads the resulting observer calls from log_. Both are shared by the whole process, so each test
// creates its own dispatcher, whose registrations end with it.
class PublishAndSubscribeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Makes the test thread the main thread before anything is published. The tests read the log
    // right after publishing, so they need the dispatch to have finished by then.
    platform::RunLoop::main();
    // The manager outlives each test, so a suppression left on by an earlier one must not carry
    // over.
    KLReportsManager::sharedReportsManager().suppressReports(false);
    adBreak_ = items_.make<KLAdBreak>("break");
    advert_ = items_.make<KLAdvert>("advert");
    linear_ = items_.make<KLLinearCreative>("linear");
    overlay_ = items_.make<KLNonLinearCreative>("overlay");
    icon_ = items_.make<KLIcon>("icon");
    // Has to follow the make() calls, which register the names copied here.
    items_.alias<KRAdBreak>(adBreak_);
    items_.alias<KRAdvert>(advert_);
    items_.alias<KRLinearCreative>(linear_);
    items_.alias<KRNonLinearCreative>(overlay_);
    items_.alias<KRIndustryIcon>(icon_);
  }

  std::shared_ptr<RecordingObserver> observer(std::string tag) {
    return std::make_shared<RecordingObserver>(std::move(tag), log_, items_);
  }
  // The two lists run in parallel: the value at index i is stored under the key at index i, so
  // they need the same length and order.
  static void publish(std::vector<std::any> values, std::vector<std::string_view> keys,
                      std::string_view event) {
    KLReportsManager::sharedReportsManager().publish(std::move(values), std::move(keys), event);
  }
  void publishAdvertStart() {
    publish({analytic::item(advert_)}, {kKlAdvertItem}, KlAdvertStartNotification);
  }

  Items items_;
  std::vector<std::string> log_;
  std::shared_ptr<KLAdBreak> adBreak_;
  std::shared_ptr<KLAdvert> advert_;
  std::shared_ptr<KLLinearCreative> linear_;
  std::shared_ptr<KLNonLinearCreative> overlay_;
  std::shared_ptr<KLIcon> icon_;
};

TEST_F(PublishAndSubscribeTest, EveryAnalyticEventReachesItsObserverOperation) {
  auto dispatcher = KLPublishAndSubscribe::initWithSource(nullptr);
  // The test keeps no pointer to this observer, so the subscription itself has to keep it alive
  // for the calls below.
  dispatcher->subscribe(observer("o"));

  struct Case {
    std::string_view event;
    std::vector<std::any> values;
    std::vector<std::string_view> keys;
    std::string expected;
  };
  // Each case pairs one notification with the entries it carries and the single log line it must
  // cause. The tracking events appear as numbers: KREStartEvent as 3 and KRECreativeViewEvent as
  // 2. The icon view also carries an advert, but the observer operation takes only the icon.
  const std::vector<Case> cases = {
      {KlContentStartNotification,
       {analytic::position(12.5)},
       {kKlPlayheadPosition},
       "o contentDidStart 12.5"},
      {KlContentPauseNotification,
       {analytic::position(13)},
       {kKlPlayheadPosition},
       "o contentDidPause 13"},
      {KlContentResumeNotification,
       {analytic::position(14)},
       {kKlPlayheadPosition},
       "o contentDidResume 14"},
      {KlContentEndNotification,
       {analytic::position(600)},
       {kKlPlayheadPosition},
       "o contentDidEnd 600"},
      {KlAdvertTrackingEventNotification,
       {analytic::item(advert_), analytic::trackingEvent(KREStartEvent)},
       {kKlAdvertItem, kKlTrackingEvent},
       "o trackingEventDidOccur:forAdvert 3 advert"},
      {KlNonLinearTrackingEventNotification,
       {analytic::item(overlay_), analytic::trackingEvent(KRECreativeViewEvent)},
       {kKlNonLinearItem, kKlTrackingEvent},
       "o trackingEventDidOccur:forNonLinearCreative 2 overlay"},
      {KlAdvertBreakStartNotification,
       {analytic::item(adBreak_)},
       {kKlAdBreakItem},
       "o advertBreakDidStart break"},
      {KlAdvertBreakEndNotification,
       {analytic::item(adBreak_)},
       {kKlAdBreakItem},
       "o advertBreakDidEnd break"},
      {KlAdvertStartNotification,
       {analytic::item(advert_)},
       {kKlAdvertItem},
       "o advertDidStart advert"},
      {KlAdvertEndNotification,
       {analytic::item(advert_)},
       {kKlAdvertItem},
       "o advertDidEnd advert"},
      {KlLinearClickThroughNotification,
       {analytic::item(linear_)},
       {kKlLinearItem},
       "o linearClickThroughDidOccur linear"},
      {KlNonlinearClickThroughNotification,
       {analytic::item(overlay_)},
       {kKlNonLinearItem},
       "o nonlinearClickThroughDidOccur overlay"},
      {KlIconClickThroughNotification,
       {analytic::item(icon_)},
       {kKlIconItem},
       "o iconClickThroughDidOccur icon"},
      {KlIconViewThroughNotification,
       {analytic::item(icon_), analytic::item(advert_)},
       {kKlIconItem, kKlAdvertItem},
       "o iconViewDidOccur icon"},
      {KlVASTReceivedNotification,
       {analytic::payload("<VAST/>")},
       {kKlPayloadKey},
       "o vast <VAST/>"},
      {KlVMAPReceivedNotification,
       {analytic::payload("<vmap:VMAP/>")},
       {kKlPayloadKey},
       "o vmap <vmap:VMAP/>"},
  };
  // A notification added to kKlAnalyticNotifications without a case here makes the counts differ
  // and fails the test.
  ASSERT_EQ(cases.size(), kKlAnalyticNotifications.size());
  for (const auto& c : cases) {
    // Starting from an empty log, the comparison also fails when a notification reaches a second
    // operation.
    log_.clear();
    publish(c.values, c.keys, c.event);
    EXPECT_EQ(log_, std::vector<std::string>{c.expected}) << c.event;
  }
}

TEST_F(PublishAndSubscribeTest, MissingUserInfoEntriesDispatchAsZeroOrAbsent) {
  auto dispatcher = KLPublishAndSubscribe::initWithSource(nullptr);
  dispatcher->subscribe(observer("o"));
  auto& center = platform::NotificationCenter::defaultCenter();
  // Posted directly to the center without user info, which publish() would have filled from its
  // lists. The observer is still called: a missing position or event type arrives as 0, a missing
  // item as null and a missing payload as an empty string.
  center.post(KlContentStartNotification, nullptr);
  center.post(KlAdvertTrackingEventNotification, nullptr);
  center.post(KlAdvertBreakStartNotification, nullptr);
  center.post(KlVASTReceivedNotification, nullptr);
  EXPECT_EQ(log_, (std::vector<std::string>{"o contentDidStart 0",
                                            "o trackingEventDidOccur:forAdvert 0 null",
                                            "o advertBreakDidStart null", "o vast "}));
}

TEST_F(PublishAndSubscribeTest, SubscriptionKeepsEachObserverOnceInOrder) {
  auto dispatcher = KLPublishAndSubscribe::initWithSource(nullptr);
  auto a = observer("a");
  auto b = observer("b");
  dispatcher->subscribe(a);
  dispatcher->subscribe(b);
  // A repeated subscription neither adds an entry nor moves the observer behind b, and a null
  // observer is ignored, so two subscribers remain.
  dispatcher->subscribe(a);
  dispatcher->subscribe(nullptr);
  EXPECT_EQ(dispatcher->subscribers().size(), 2u);
  publish({analytic::item(advert_)}, {kKlAdvertItem}, KlAdvertEndNotification);
  EXPECT_EQ(log_, (std::vector<std::string>{"a advertDidEnd advert", "b advertDidEnd advert"}));

  log_.clear();
  dispatcher->unsubscribe(a);
  // Removing an observer that is no longer subscribed has no effect, and b stays.
  dispatcher->unsubscribe(a);
  publish({analytic::item(advert_)}, {kKlAdvertItem}, KlAdvertEndNotification);
  EXPECT_EQ(log_, std::vector<std::string>{"b advertDidEnd advert"});

  log_.clear();
  dispatcher->unsubscribeAll();
  publish({analytic::item(advert_)}, {kKlAdvertItem}, KlAdvertEndNotification);
  EXPECT_TRUE(log_.empty());
}

TEST_F(PublishAndSubscribeTest, ObserversChangingTheListDuringADispatch) {
  auto dispatcher = KLPublishAndSubscribe::initWithSource(nullptr);
  auto a = observer("a");
  auto b = observer("b");
  auto c = observer("c");
  // Created now but subscribed only from within c's hook, while the dispatch is running.
  auto late = observer("late");
  dispatcher->subscribe(a);
  dispatcher->subscribe(b);
  dispatcher->subscribe(c);
  // a removes itself, so b moves to a's place and is passed over in this dispatch; c adds an
  // observer, which is called at the end of the same dispatch.
  a->onAdvertStart = [&] { dispatcher->unsubscribe(a); };
  // Clearing the hook comes last because it destroys the closure that is running, along with its
  // captures. Without it, the second dispatch would run the subscription again.
  c->onAdvertStart = [&] {
    dispatcher->subscribe(late);
    c->onAdvertStart = nullptr;
  };
  // The expected log is that of a walk by index over the live list. At index 0, a leaves and [a,
  // b, c] becomes [b, c]; index 1 is now c, which appends late; index 2 is late.
  publishAdvertStart();
  EXPECT_EQ(log_, (std::vector<std::string>{"a advertDidStart advert", "c advertDidStart advert",
                                            "late advertDidStart advert"}));
  log_.clear();
  // No hook acts this time, so the list left by the first dispatch, [b, c, late], is called in
  // full and in order.
  publishAdvertStart();
  EXPECT_EQ(log_, (std::vector<std::string>{"b advertDidStart advert", "c advertDidStart advert",
                                            "late advertDidStart advert"}));
}

TEST_F(PublishAndSubscribeTest, AdvertStartHandsTheMergedCreativeListToTheSource) {
  auto source = std::make_shared<RecordingSource>();
  auto dispatcher = KLPublishAndSubscribe::initWithSource(source);
  auto first = observer("first");
  auto second = observer("second");
  auto silent = observer("silent");
  // The lists overlap in "b", which must appear once in the merged result. The observer subscribed
  // between the two gives no answer and adds nothing.
  first->displayed = std::vector<std::string>{"a", "b"};
  second->displayed = std::vector<std::string>{"b", "c"};
  dispatcher->subscribe(first);
  dispatcher->subscribe(silent);
  dispatcher->subscribe(second);

  // A dispatcher with a source hears only notifications sent by that source.
  publishAdvertStart();
  // publish() does not send in the name of this source, so neither the observers nor the source
  // are called.
  EXPECT_TRUE(log_.empty());
  EXPECT_TRUE(source->calls.empty());

  platform::UserInfo info{{std::string(kKlAdvertItem), analytic::item(advert_)}};
  // The sender is recognized by its address. The cast gives the address of the base that the
  // dispatcher was created with, which may differ from that of the RecordingSource object.
  platform::NotificationCenter::defaultCenter().post(
      KlAdvertStartNotification, static_cast<KLBroadcastEventDelegate*>(source.get()), info);
  // Must stop the test on failure, since the next lines index into the vector.
  ASSERT_EQ(source->calls.size(), 1u);
  EXPECT_EQ(source->calls[0].first, (std::vector<std::string>{"a", "b", "c"}));
  // Compares pointers, so the source must get the very advert that was posted.
  EXPECT_EQ(source->calls[0].second, advert_);

  // No observer answering still tells the source, with an empty list.
  dispatcher->unsubscribeAll();
  platform::NotificationCenter::defaultCenter().post(
      KlAdvertStartNotification, static_cast<KLBroadcastEventDelegate*>(source.get()), info);
  ASSERT_EQ(source->calls.size(), 2u);
  // The optional must hold an empty vector; an absent value would not compare equal.
  EXPECT_EQ(source->calls[1].first, std::vector<std::string>{});
}

TEST_F(PublishAndSubscribeTest, EveryDispatcherHearsEverySenderUntilItIsDestroyed) {
  auto& center = platform::NotificationCenter::defaultCenter();
  std::vector<std::size_t> before;
  // The center may already have observers from elsewhere in the process, so the test compares
  // differences with these counts and not fixed numbers.
  for (auto name : kKlAnalyticNotifications) before.push_back(center.observerCount(name));

  auto one = KLPublishAndSubscribe::initWithSource(nullptr);
  auto two = KLPublishAndSubscribe::initWithSource(nullptr);
  one->subscribe(observer("one"));
  two->subscribe(observer("two"));
  for (std::size_t i = 0; i < before.size(); ++i) {
    // Each dispatcher registers exactly once for every notification in the list, so two of them
    // add 2.
    EXPECT_EQ(center.observerCount(kKlAnalyticNotifications[i]), before[i] + 2);
  }
  publish({analytic::position(1)}, {kKlPlayheadPosition}, KlContentEndNotification);
  // With no source, both dispatchers hear the same notification, and the one created first is
  // called first.
  EXPECT_EQ(log_, (std::vector<std::string>{"one contentDidEnd 1", "two contentDidEnd 1"}));

  log_.clear();
  // Drops the only pointer to this dispatcher. Its registrations must be gone as soon as it is
  // destroyed, which the counts one lower confirm without another dispatch.
  one.reset();
  for (std::size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(center.observerCount(kKlAnalyticNotifications[i]), before[i] + 1);
  }
  publish({analytic::position(2)}, {kKlPlayheadPosition}, KlContentEndNotification);
  EXPECT_EQ(log_, std::vector<std::string>{"two contentDidEnd 2"});
}

TEST_F(PublishAndSubscribeTest, AnObserverMayReleaseTheDispatcherWhileItIsCalled) {
  auto dispatcher = KLPublishAndSubscribe::initWithSource(nullptr);
  auto releasing = observer("releasing");
  // Captures the test's pointer by reference and clears it in the middle of the dispatch, which
  // gives up the test's ownership while the dispatcher is still at work.
  releasing->onAdvertStart = [&] { dispatcher.reset(); };
  dispatcher->subscribe(releasing);
  dispatcher->subscribe(observer("next"));
  publishAdvertStart();
  // The second observer is still called, so whatever the running dispatch uses has to stay alive
  // until the walk over the observers ends.
  EXPECT_EQ(log_, (std::vector<std::string>{"releasing advertDidStart advert",
                                            "next advertDidStart advert"}));
  log_.clear();
  // With the dispatcher gone, nothing listens for this notification any more, and the log stays
  // empty.
  publishAdvertStart();
  EXPECT_TRUE(log_.empty());
}

}  // namespace
}  // namespace kalvora
