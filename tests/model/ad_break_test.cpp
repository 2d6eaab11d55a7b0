/*
 * Checks that an ad break derives its state from its adverts: activity is read from and written to
 * them, and the current advert is found by playhead. The host's interface reads the same object,
 * but a list taken from it does not follow later additions.
 */
#include "model/KLAdBreak.h"

#include <gtest/gtest.h>

#include <memory>

namespace kalvora {
namespace {

std::shared_ptr<KLAdvert> advert(double start, double end) {
  auto a = std::make_shared<KLAdvert>();
  a->setStart(start);
  a->setEnd(end);
  return a;
}

TEST(AdBreakTest, ActivityFollowsTheAdverts) {
  KLAdBreak empty;
  EXPECT_FALSE(empty.isAdBreakActive());
  // With no adverts to carry the flag, setting it has no effect.
  empty.setAdBreakActive(true);
  EXPECT_FALSE(empty.isAdBreakActive());

  KLAdBreak adBreak;
  auto first = advert(0, 15), second = advert(15, 30);
  adBreak.addAdvert(first);
  adBreak.addAdvert(second);
  EXPECT_TRUE(adBreak.isAdBreakActive());
  // One active advert is enough to keep the break active.
  first->setIsActive(false);
  EXPECT_TRUE(adBreak.isActive());
  second->setIsActive(false);
  EXPECT_FALSE(adBreak.isAdBreakActive());

  adBreak.setAdBreakActive(true);
  EXPECT_TRUE(first->isActive() && second->isActive());
  adBreak.setAdBreakActive(false);
  EXPECT_FALSE(first->isActive() || second->isActive());
}

TEST(AdBreakTest, CurrentAdvertCoversStartButNotEnd) {
  KLAdBreak adBreak;
  auto first = advert(0, 15), second = advert(15, 30);
  adBreak.addAdvert(first);
  adBreak.addAdvert(second);
  struct Case {
    double playhead;
    std::shared_ptr<KLAdvert> expected;
  };
  // The ranges are half-open: 15 already belongs to the second advert, and 30, the end of the last
  // one, to none.
  const Case cases[] = {{0, first},     {14.999, first}, {15, second},
                        {29.9, second}, {30, nullptr},   {-1, nullptr}};
  for (const auto& c : cases)
    EXPECT_EQ(adBreak.currentAdvert(c.playhead), c.expected) << c.playhead;
  EXPECT_EQ(KLAdBreak().currentAdvert(0), nullptr);
}

TEST(AdBreakTest, HostViewIsASnapshot) {
  KLAdBreak adBreak;
  adBreak.setIdentifier("break-1");
  adBreak.setStart(100);
  adBreak.setEnd(130);
  adBreak.setPositionInStream(kAdBreakPositionPreRoll);
  adBreak.addAdvert(advert(100, 115));

  const KRAdBreak& host = adBreak;
  const auto adverts = host.adverts();
  // The list taken before keeps its single advert; asking again gives two.
  adBreak.addAdvert(advert(115, 130));
  EXPECT_EQ(adverts.size(), 1u);
  EXPECT_EQ(host.adverts().size(), 2u);
  EXPECT_EQ(host.adBreakIdentifier(), "break-1");
  EXPECT_EQ(host.adBreakDescription(), std::nullopt);
  // The duration is derived as end minus start, here 130 - 100.
  EXPECT_EQ(host.adBreakDuration(), 30);
  EXPECT_EQ(host.adBreakPosition(), kAdBreakPositionPreRoll);
}

}  // namespace
}  // namespace kalvora
