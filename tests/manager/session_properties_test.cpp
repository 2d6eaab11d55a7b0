/*
 * Checks that session properties behave as a value, with known defaults and independent copies,
 * and that the debug flags behave as one word shared by the whole process. The flags outlive each
 * test, so the test that expects their initial word must run before anything changes them.
 */
#include "kalvora/KRSessionProperties.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace kalvora {
namespace {

TEST(KRSessionProperties, DefaultsAndCopies) {
  KRSessionProperties properties;
  EXPECT_EQ(properties.timeout(), 15.0);
  EXPECT_EQ(properties.targetDuration(), 11);
  EXPECT_FALSE(properties.failoverURL());
  EXPECT_FALSE(properties.isRedirectURL() || properties.useProxy() || properties.keepProxyAlive() ||
               properties.forceHttpsPolling());

  // Each field gets a value other than its default, so one that copy() left behind would not match
  // by accident.
  properties.setTimeout(2.5);
  properties.setFailoverURL(platform::URL::fromString("http://backup.example/m.m3u8"));
  properties.setVastUrlIgnorePatterns(std::vector<std::string>{"ignored\\.example"});
  properties.setIsRedirectURL(true);
  properties.setUseProxy(true);
  properties.setKeepProxyAlive(true);
  properties.setForceHttpsPolling(true);
  properties.setAnalyticsUserAgent("beacons/1");
  properties.setRedirectUserAgent("redirects/1");
  properties.setTargetDuration(6);
  properties.setCsmPatterns(std::vector<std::string>{"csm"});

  auto copy = properties.copy();
  EXPECT_EQ(*copy, properties);
  copy->setFailoverURL(std::nullopt);
  copy->setIsRedirectURL(false);
  EXPECT_TRUE(properties.failoverURL());
  EXPECT_TRUE(properties.isRedirectURL());
}

TEST(KRSessionProperties, DebugFlagsStartAtTheirInitialWordAndAddBits) {
  EXPECT_EQ(KRSessionProperties::debugFlags(), 0x20230u);
  // Adding keeps the bits already set, 0x20230 | 0x2000 = 0x22230, whereas setDebugFlags replaces
  // the word.
  KRSessionProperties::addDebugFlags(0x2000);
  EXPECT_EQ(KRSessionProperties::debugFlags(), 0x22230u);
  KRSessionProperties::setDebugFlags(0x1);
  EXPECT_EQ(KRSessionProperties::debugFlags(), 0x1u);
}

TEST(KRSessionProperties, ConcurrentAddsLoseNoBits) {
  KRSessionProperties::setDebugFlags(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      // Thread t owns bits t, t + 8 and so on up to 63, so each bit is added exactly once and a
      // lost update leaves a gap.
      for (int bit = t; bit < 64; bit += 8) {
        KRSessionProperties::addDebugFlags(std::uint64_t{1} << bit);
        (void)KRSessionProperties::debugFlags();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(KRSessionProperties::debugFlags(), ~std::uint64_t{0});
}

}  // namespace
}  // namespace kalvora
