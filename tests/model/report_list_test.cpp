// The report list against std::vector: the same operations in the same order must leave the same
// reports, in the same order, with each report owned exactly as often as the vector owns it,
// across the move from the inline slot to the heap and back through moves and copies.
#include "model/KLReportList.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model/KLReport.h"

namespace kalvora {
namespace {

using Vector = std::vector<std::shared_ptr<KLReport>>;

std::shared_ptr<KLReport> report(int n) {
  auto made = std::make_shared<KLReport>("http://t/" + std::to_string(n), KREStartEvent);
  return made;
}

void expectSame(const KLReportList& list, const Vector& expected) {
  ASSERT_EQ(list.size(), expected.size());
  EXPECT_EQ(list.empty(), expected.empty());
  EXPECT_GE(list.capacity(), list.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(list[i], expected[i]) << i;
  EXPECT_EQ(Vector(list.begin(), list.end()), expected);
}

TEST(ReportListTest, EveryOperationMatchesAVectorThroughInlineAndHeapStates) {
  std::mt19937 random(7);
  std::vector<std::shared_ptr<KLReport>> pool;
  for (int i = 0; i < 6; ++i) pool.push_back(report(i));

  for (int round = 0; round < 300; ++round) {
    KLReportList list;
    Vector expected;
    for (int step = 0; step < 12; ++step) {
      const auto& item = pool[random() % pool.size()];
      switch (random() % 7) {
        case 0:
        case 1:
          list.push_back(item);
          expected.push_back(item);
          break;
        case 2: {  // insert a range anywhere
          const auto at = expected.empty() ? 0 : random() % (expected.size() + 1);
          const Vector range(random() % 3, item);
          list.insert(list.begin() + at, range.begin(), range.end());
          expected.insert(expected.begin() + static_cast<std::ptrdiff_t>(at), range.begin(),
                          range.end());
          break;
        }
        case 3: {  // copy out and back
          KLReportList copy(list);
          expectSame(copy, expected);
          list = copy;
          break;
        }
        case 4: {  // move out and back; the moved-from list is empty and usable
          KLReportList moved(std::move(list));
          EXPECT_TRUE(list.empty());  // NOLINT(bugprone-use-after-move)
          list.push_back(item);
          list = std::move(moved);
          break;
        }
        case 5:
          if (random() % 2 == 0) {  // its own reports, appended again
            const Vector own = expected;
            list.insert(list.end(), list.begin(), list.end());
            expected.insert(expected.end(), own.begin(), own.end());
          } else if (random() % 4 == 0) {
            list.clear();
            expected.clear();
          }
          break;
        case 6:
          list.reserve(random() % 6);
          break;
      }
      expectSame(list, expected);
    }
    EXPECT_EQ(list, KLReportList(expected.begin(), expected.end()));
  }
  // Every copy the lists took was given back: only the pool owns the reports now.
  for (const auto& item : pool) EXPECT_EQ(item.use_count(), 1);
}

TEST(ReportListTest, ALoneReportStaysInlineAndALongerListIsOneArray) {
  KLReportList list{report(1)};
  EXPECT_EQ(list.capacity(), 1u);
  EXPECT_EQ(sizeof(KLReportList), sizeof(Vector));
  list.push_back(report(2));
  list.push_back(report(3));
  EXPECT_EQ(list.end() - list.begin(), 3);
  EXPECT_EQ(list.back()->source(), "http://t/3");
  list = KLReportList{report(4)};
  EXPECT_EQ(list.front()->source(), "http://t/4");
  KLReportList& self = list;
  list = self;
  EXPECT_EQ(list.size(), 1u);
  EXPECT_NE(list, KLReportList{});
}

}  // namespace
}  // namespace kalvora
