/*
 * Checks who hears a posted notification, in which order and with what data, and what happens when
 * registrations change during a delivery or from several threads. The fixture supplies a centre of
 * its own, addresses that serve as identities, and a list in which the handlers made by record
 * note who heard what. Delivery happens inside post, so the list can be compared as soon as post
 * returns; it is cleared between steps. The last test uses the shared default centre and therefore
 * takes its registration out again.
 */
#include "kalvora/platform/NotificationCenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace kalvora::platform {
namespace {

// A private centre per test: the default one is shared by the whole process.
class NotificationCenterTest : public ::testing::Test {
 protected:
  NotificationCenter center;
  // Only the addresses matter; the values are not read.
  int a = 0, b = 0, c = 0;  // observer and sender identities
  std::vector<std::string> heard;

  // The handler owns a copy of its label but reaches the list through the fixture pointer. The
  // list has no lock, so the test with several threads counts with an atomic instead.
  NotificationCenter::Handler record(std::string who) {
    return [this, who](const Notification& n) { heard.push_back(who + ":" + n.name); };
  }
};

TEST_F(NotificationCenterTest, DeliversToMatchingObserversInRegistrationOrder) {
  center.addObserver(&a, "Ping", nullptr, record("any"));
  center.addObserver(&b, "Ping", &b, record("fromB"));
  center.addObserver(&c, "Ping", &c, record("fromC"));
  center.addObserver(&c, "Pong", nullptr, record("pong"));
  center.addObserver(&c, "Ping", nullptr, record("any2"));

  // With b as sender, the two registrations without a sender filter match, and so does the one for
  // b. The one for c fails on the sender and pong on the name. The observer c appears three times,
  // as each name and sender filter makes a registration of its own.
  center.post("Ping", &b);
  EXPECT_EQ(heard, (std::vector<std::string>{"any:Ping", "fromB:Ping", "any2:Ping"}));
  heard.clear();
  center.post("Ping", nullptr);  // only any-sender observers hear an anonymous post
  EXPECT_EQ(heard, (std::vector<std::string>{"any:Ping", "any2:Ping"}));
  heard.clear();
  center.post("Unheard", &b);
  EXPECT_TRUE(heard.empty());
  // The count goes by name alone: four of the five registrations are for Ping, whatever sender
  // they ask for.
  EXPECT_EQ(center.observerCount("Ping"), 4u);
}

TEST_F(NotificationCenterTest, CarriesSenderAndTypedUserInfo) {
  const Notification* seen = nullptr;
  Notification copy;
  center.addObserver(&a, "Info", nullptr, [&](const Notification& n) {
    // The pointer only proves that the handler ran. The contents are read from the copy, since the
    // notification itself need not outlive the post.
    seen = &n;
    copy = n;
  });
  center.post("Info", &b, {{"count", 3}, {"text", std::string("x")}});
  ASSERT_NE(seen, nullptr);
  EXPECT_EQ(copy.sender, &b);
  ASSERT_NE(copy.get<int>("count"), nullptr);
  EXPECT_EQ(*copy.get<int>("count"), 3);
  EXPECT_EQ(copy.get<double>("count"), nullptr) << "wrong type reads as absent";
  EXPECT_EQ(copy.get<int>("missing"), nullptr);
  EXPECT_EQ(*copy.get<std::string>("text"), "x");
}

TEST_F(NotificationCenterTest, RemovalMatchesObserverNameAndSender) {
  center.addObserver(&a, "N", nullptr, record("a-any"));
  center.addObserver(&a, "N", &b, record("a-fromB"));
  center.addObserver(&a, "M", nullptr, record("a-M"));
  center.addObserver(&b, "N", nullptr, record("b-any"));

  // A null sender here picks the registration that was made with null and is no wildcard, so the
  // one for sender b survives.
  center.removeObserver(&a, "N", nullptr);  // only the any-sender registration
  center.post("N", &b);
  EXPECT_EQ(heard, (std::vector<std::string>{"a-fromB:N", "b-any:N"}));
  heard.clear();

  // Without a name, removal covers all that is left of this observer, under N as well as M.
  center.removeObserver(&a);
  center.post("N", &b);
  center.post("M", nullptr);
  EXPECT_EQ(heard, std::vector<std::string>{"b-any:N"});
  EXPECT_EQ(center.observerCount("M"), 0u);
}

TEST_F(NotificationCenterTest, HandlersMayChangeRegistrationsAndPostDuringDelivery) {
  // One post to N runs this handler, which adds a registration, removes one whose turn has not
  // come and posts again. The inner post is delivered in full before the outer one goes on, so the
  // list reads a, then inner:Inner, with neither late nor b.
  center.addObserver(&a, "N", nullptr, [&](const Notification&) {
    heard.push_back("a");
    center.addObserver(&c, "N", nullptr, record("late"));  // from the next post on
    center.removeObserver(&b);                             // not yet called: skipped now
    center.post("Inner", nullptr);                         // re-entrant post
  });
  center.addObserver(&b, "N", nullptr, record("b"));
  center.addObserver(&c, "Inner", nullptr, record("inner"));

  center.post("N", nullptr);
  EXPECT_EQ(heard, (std::vector<std::string>{"a", "inner:Inner"}));
  heard.clear();
  // Were this handler still registered, the second post would run it again and add another late
  // observer.
  center.removeObserver(&a);
  center.post("N", nullptr);
  EXPECT_EQ(heard, (std::vector<std::string>{"late:N"}));
}

TEST_F(NotificationCenterTest, HandlerMayRemoveItselfAndDropItsOwnState) {
  auto owned = std::make_shared<int>(7);
  std::weak_ptr<int> watch = owned;
  int calls = 0;
  // The handler captures its own shared pointer, and the reset below gives up the test's one. From
  // then on only the registration keeps the integer alive, so watch shows when the centre lets go
  // of the handler.
  center.addObserver(&a, "N", nullptr, [&, owned](const Notification&) {
    ++calls;
    center.removeObserver(&a);
    EXPECT_EQ(*owned, 7);  // the capture stays alive until the call returns
  });
  owned.reset();
  center.post("N", nullptr);
  // Nobody is registered any more, so the call count stays at 1.
  center.post("N", nullptr);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(watch.expired());
}

TEST_F(NotificationCenterTest, ThreadsAddRemoveAndPostConcurrently) {
  std::atomic<int> delivered{0};
  center.addObserver(&a, "N", nullptr, [&](const Notification&) { ++delivered; });
  std::vector<std::thread> threads;
  // Sized before the threads start, so the element addresses used as identities stay put and no
  // two threads share one.
  std::vector<int> identities(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        center.addObserver(&identities[t], "N", nullptr, [](const Notification&) {});
        // The permanent observer asks for no particular sender, so it hears each of these posts,
        // whichever thread makes them. That gives 4 * 300 = 1200 deliveries.
        center.post("N", &identities[t]);
        center.removeObserver(&identities[t], "N", nullptr);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(delivered, 4 * 300);
  EXPECT_EQ(center.observerCount("N"), 1u);
}

TEST(NotificationCenterDefault, IsOneProcessWideCentre) {
  EXPECT_EQ(&NotificationCenter::defaultCenter(), &NotificationCenter::defaultCenter());
  int observer = 0, heard = 0;
  NotificationCenter::defaultCenter().addObserver(&observer, "DefaultCentreProbe", nullptr,
                                                  [&](const Notification&) { ++heard; });
  NotificationCenter::defaultCenter().post("DefaultCentreProbe", nullptr);
  // The handler refers to locals of this test, while the default centre lives on after it.
  NotificationCenter::defaultCenter().removeObserver(&observer);
  EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace kalvora::platform
