/*
 * Exercises four process-wide helpers: the table of localized strings, the random source, UUID
 * strings and the log. They are reached without an object, so what one test sets is still in force
 * when the next one starts. The string tests therefore end with an empty table, and the log
 * fixture takes its sink away after each test. The UUID test seeds the random source to show that
 * identifiers are drawn from it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kalvora/platform/LocalizedStrings.h"
#include "kalvora/platform/Log.h"
#include "platform/Random.h"
#include "platform/UUID.h"

namespace kalvora::platform {
namespace {

TEST(LocalizedStringsTest, LooksUpTheTableWithTheKeyAsFallBack) {
  EXPECT_EQ(LocalizedStrings::lookup("Unknown key"), "Unknown key");
  LocalizedStrings::setTable({{"Greeting", "Hallo"}});
  EXPECT_EQ(LocalizedStrings::lookup("Greeting"), "Hallo");
  EXPECT_EQ(LocalizedStrings::lookup("Other"), "Other");
  LocalizedStrings::setTable({});
  EXPECT_EQ(LocalizedStrings::lookup("Greeting"), "Greeting");
}

TEST(LocalizedStringsTest, LookupsWhileTheTableIsReplaced) {
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    // Mismatches are only counted here and judged on the main thread after the join, which also
    // keeps the captured locals alive for as long as the reader runs.
    while (!stop) {
      const auto text = LocalizedStrings::lookup("k");
      // The empty table gives the key back and the other one gives v, so both are right whichever
      // is installed. Any other text would come from a table caught half replaced.
      if (text != "k" && text != "v") ++bad;
    }
  });
  using Table = std::map<std::string, std::string, std::less<>>;
  // Even rounds install the entry and odd ones the empty table, so the last round, 499, leaves
  // nothing behind for later tests.
  for (int i = 0; i < 500; ++i) LocalizedStrings::setTable(i % 2 ? Table{} : Table{{"k", "v"}});
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0);
}

TEST(RandomTest, SeededSequencesRepeatAndStayBelowTheBound) {
  std::vector<std::uint32_t> first, second;
  Random::seed(12345);
  for (int i = 0; i < 100; ++i) first.push_back(Random::uniform(1000));
  // The same seed has to restart the sequence although 100 numbers were drawn in between.
  Random::seed(12345);
  for (int i = 0; i < 100; ++i) second.push_back(Random::uniform(1000));
  EXPECT_EQ(first, second);
  for (auto value : first) EXPECT_LT(value, 1000u);
  // No number lies below 0, so a bound of 0 gives 0, the same as a bound of 1, whose only value is
  // 0.
  EXPECT_EQ(Random::uniform(0), 0u);
  EXPECT_EQ(Random::uniform(1), 0u);
  Random::reseedFromSystem();
  std::set<std::uint32_t> values;
  for (int i = 0; i < 50; ++i) values.insert(Random::uniform(0xFFFFFFFFu));
  // Fifty draws from nearly 2^32 values hardly ever repeat; the margin of four tolerates chance
  // but not a source that is stuck.
  EXPECT_GT(values.size(), 45u);
}

TEST(RandomTest, LargeBoundsAreUniformWithoutModuloBias) {
  // With bound 3 * 2^30, reducing a 32-bit draw modulo the bound would put half of all results
  // below 2^30 instead of a third.
  Random::seed(7);
  constexpr std::uint32_t kBound = 3u << 30;
  constexpr int kDraws = 30000;
  int low = 0;
  for (int i = 0; i < kDraws; ++i) {
    const auto value = Random::uniform(kBound);
    ASSERT_LT(value, kBound);
    if (value < (1u << 30)) ++low;
  }
  // The standard deviation of this share is about 0.003, so 0.02 leaves ample room, while the
  // biased share of 0.5 would miss by 0.17.
  EXPECT_NEAR(static_cast<double>(low) / kDraws, 1.0 / 3.0, 0.02);
}

TEST(UUIDTest, IsAVersionFourIdentifierInUpperCaseStandardForm) {
  // The 4 opening the third group is the version, and 8, 9, A or B opening the fourth carries the
  // variant bits 10.
  const std::regex form("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const auto uuid = makeUUIDString();
    EXPECT_TRUE(std::regex_match(uuid, form)) << uuid;
    seen.insert(uuid);
  }
  EXPECT_EQ(seen.size(), 200u);
  Random::seed(99);
  const auto a = makeUUIDString();
  Random::seed(99);
  EXPECT_EQ(makeUUIDString(), a) << "drawn from the seedable process source";
}

// Puts stderr back as the destination after each test, also when an assertion ended it early. The
// sinks capture locals of the test body by reference, so a sink left installed would write to
// destroyed objects on the next log call.
class LogTest : public ::testing::Test {
 protected:
  void TearDown() override { Log::setSink(nullptr); }
};

TEST_F(LogTest, WritesLinesToStderrUntilASinkIsInstalled) {
  ::testing::internal::CaptureStderr();
  Log::write("first line");
  // Reading the captured text also ends the capture, which is why each step starts a new one. The
  // newline belongs to the stderr output only; the sink below gets the bare line.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "first line\n");

  std::vector<std::string> lines;
  Log::setSink([&](std::string_view line) { lines.emplace_back(line); });
  ::testing::internal::CaptureStderr();
  Log::write("to the sink");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(lines, std::vector<std::string>{"to the sink"});

  Log::setSink(nullptr);
  ::testing::internal::CaptureStderr();
  Log::write("back");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "back\n");
}

TEST_F(LogTest, SinkGetsOneWholeLineAtATimeFromManyThreads) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::vector<std::string> lines;  // unguarded on purpose: the sink is already serialised
  Log::setSink([&](std::string_view line) {
    // The count can pass 1 only if a second call enters the sink before the first has left it.
    if (++inside > 1) overlapped = true;
    lines.emplace_back(line);
    --inside;
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        Log::write("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(lines.size(), 800u);
}

TEST_F(LogTest, ASinkMayLogAndReplaceItselfWithoutDeadlock) {
  std::vector<std::string> lines;
  // The line swap is recorded by the first sink, which then installs its successor and logs again
  // while its own call is still running. That nested line already goes to the new sink, hence the
  // new: prefix on it. A lock held across the sink call that its own thread could not take again
  // would hang here.
  Log::setSink([&](std::string_view line) {
    lines.emplace_back(line);
    if (line == "swap") {
      Log::setSink([&](std::string_view next) { lines.push_back("new:" + std::string(next)); });
      Log::write("from inside");
    }
  });
  Log::write("swap");
  Log::write("after");
  EXPECT_EQ(lines, (std::vector<std::string>{"swap", "new:from inside", "new:after"}));
}

}  // namespace
}  // namespace kalvora::platform
