#include "orvcore/OrvObserverList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orvcore {
namespace {

// Records each call under its name and runs an optional reaction inside it.
class NamedObserver : public OrvPlayerEventObserver {
 public:
  NamedObserver(std::string name, std::vector<std::string>& calls)
      : name_(std::move(name)), calls_(calls) {}
  void onMuteStateChangeWithIsMuted(bool) override {
    calls_.push_back(name_);
    const auto react = reaction;  // the reaction may replace itself
    if (react) react();
  }
  std::function<void()> reaction;

 private:
  std::string name_;
  std::vector<std::string>& calls_;
};

void callAll(const OrvObserverList& list) {
  list.forEach([](OrvPlayerEventObserver& o) { o.onMuteStateChangeWithIsMuted(true); });
}

TEST(OrvObserverListTest, HoldsObserversWeaklyAndCallsThemInOrder) {
  std::vector<std::string> calls;
  OrvObserverList list;
  auto a = std::make_shared<NamedObserver>("a", calls);
  auto b = std::make_shared<NamedObserver>("b", calls);
  auto c = std::make_shared<NamedObserver>("c", calls);
  const auto idA = list.add(a);
  const auto idB = list.add(b);
  list.add(c);
  EXPECT_LT(idA, idB);

  b.reset();  // the list alone does not keep it
  EXPECT_EQ(list.size(), 2u);
  callAll(list);
  EXPECT_EQ(calls, (std::vector<std::string>{"a", "c"}));

  calls.clear();
  list.remove(idA);
  list.remove(idA);    // twice: ignored
  list.remove(12345);  // unknown: ignored
  callAll(list);
  EXPECT_EQ(calls, (std::vector<std::string>{"c"}));
  // Identifiers are not reused once an entry is gone.
  EXPECT_GT(list.add(a), idB + 1);
}

TEST(OrvObserverListTest, ObserversMayChangeTheListWhileBeingCalled) {
  std::vector<std::string> calls;
  OrvObserverList list;
  auto self = std::make_shared<NamedObserver>("self", calls);
  auto remover = std::make_shared<NamedObserver>("remover", calls);
  auto victim = std::make_shared<NamedObserver>("victim", calls);
  auto adder = std::make_shared<NamedObserver>("adder", calls);
  auto late = std::make_shared<NamedObserver>("late", calls);
  const auto selfId = list.add(self);
  list.add(remover);
  const auto victimId = list.add(victim);
  list.add(adder);
  self->reaction = [&] { list.remove(selfId); };
  remover->reaction = [&] {
    list.remove(victimId);
    victim.reset();  // its owner lets go while the round still runs
  };
  adder->reaction = [&] {
    adder->reaction = nullptr;
    list.add(late);
  };

  callAll(list);
  // The victim, removed before its turn, is not called; the newcomer waits for the next round.
  EXPECT_EQ(calls, (std::vector<std::string>{"self", "remover", "adder"}));
  calls.clear();
  callAll(list);
  EXPECT_EQ(calls, (std::vector<std::string>{"remover", "adder", "late"}));
}

TEST(OrvObserverListTest, ObserversWhoWentAwayDoNotPileUp) {
  OrvObserverList list;
  std::vector<std::string> calls;
  for (int i = 0; i < 1000; ++i) list.add(std::make_shared<NamedObserver>("gone", calls));
  auto kept = std::make_shared<NamedObserver>("kept", calls);
  list.add(kept);
  EXPECT_EQ(list.size(), 1u);
  callAll(list);
  EXPECT_EQ(calls, (std::vector<std::string>{"kept"}));
}

// Threads that add, remove and call at once: a data race or a call into a destroyed observer
// shows under ThreadSanitizer or AddressSanitizer.
TEST(OrvObserverListTest, CallsFromSeveralThreadsAtOnce) {
  class Counter : public OrvPlayerEventObserver {
   public:
    void onMuteStateChangeWithIsMuted(bool) override { ++count; }
    std::atomic<int> count{0};
  };
  OrvObserverList list;
  auto steady = std::make_shared<Counter>();
  list.add(steady);
  constexpr int kRounds = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto passing = std::make_shared<Counter>();
        const auto id = list.add(passing);
        if (i % 2 == 0) list.remove(id);
      }
    });
    threads.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        list.forEach([](OrvPlayerEventObserver& o) { o.onMuteStateChangeWithIsMuted(false); });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(steady->count.load(), 2 * kRounds);
  EXPECT_EQ(list.size(), 1u);
}

}  // namespace
}  // namespace orvcore
