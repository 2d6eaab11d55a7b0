// What the host hears when the service's URLs cannot be used: an analytics URL that is no http(s)
// URL, a failover URL of another scheme.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kalvora/KRError.h"
#include "kalvora/KRSessionManager.h"
#include "manager/recording_session_observer.h"
#include "session/KLSession.h"
#include "support/LocalServer.h"

namespace kalvora {
namespace {

using ::kalvora::testing::LocalServer;
using ::kalvora::testing::RecordingSessionObserver;
using platform::URL;

// Creates live sessions through the session manager and looks at what the observer was told. The
// observer is released after each test, while the server still exists.
class LoadFallbackTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.start()); }
  void TearDown() override { observer_->release(); }

  // Returns once the observer has been called and expects exactly one call, so a start that
  // reported both a manager and an error would fail.
  void startLive(const std::string& url, const KRSessionProperties& properties = {}) {
    KRSessionManager::createForLive(URL::fromString(url), properties, observer_);
    ASSERT_TRUE(observer_->waitForCalls());
    EXPECT_EQ(observer_->calls(), 1u);
  }

  LocalServer server_;
  std::shared_ptr<RecordingSessionObserver> observer_ =
      std::make_shared<RecordingSessionObserver>();
};

TEST_F(LoadFallbackTest, AnAnalyticsUrlThatIsNoHttpUrlInitialisesWithoutAnalytics) {
  server_.serve("/live/master.m3u8", 200,
                "#EXTM3U\n#EXT-X-KALVORA-ANALYTICS-URL:\"ftp://" + server_.url("").substr(7) +
                    "/poll;jsessionid=S1\"\n#EXT-X-STREAM-INF:BANDWIDTH=1\nv.m3u8\n");
  startLive(server_.url("/live/master.m3u8"));
  ASSERT_EQ(observer_->managers.size(), 1u);
  EXPECT_EQ(observer_->managers[0]->initialisationState(),
            KRSessionManager::kStateInitialisedWithoutAnalytics);
  // The identifier S1 from the refused URL must not appear in the player URL.
  EXPECT_EQ(observer_->managers[0]->session()->playerUrl(), server_.url("/live/master.m3u8"));
}

TEST_F(LoadFallbackTest, OnlyAnHttpFailoverUrlIsTaken) {
  // The playlist answers 404 each time, which is what brings the failover URL into play.
  server_.serve("/missing", 404, "");
  struct Case {
    const char* failover;
    bool taken;
  };
  const Case cases[] = {
      {"https://cdn.example/backup.m3u8", true},
      {"file:///etc/passwd", false},
      {"ftp://cdn.example/backup.m3u8", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failover);
    // The same observer serves all three cases, so calls and errors from the last one must go
    // before the next expects exactly one call.
    observer_->release();
    observer_->errors.clear();
    KRSessionProperties properties;
    properties.setFailoverURL(URL::fromString(c.failover));
    startLive(server_.url("/missing"), properties);
    if (c.taken) {
      ASSERT_EQ(observer_->managers.size(), 1u);
      EXPECT_EQ(observer_->managers[0]->initialisationState(),
                KRSessionManager::kStateInitialisedWithoutAnalytics);
      EXPECT_EQ(observer_->streams[0]->streamSource(), URL::fromString(c.failover));
    } else {
      ASSERT_EQ(observer_->errors.size(), 1u);
      // A refused failover leaves the host with the first failure, the bad status of the playlist,
      // and not an error about the failover URL.
      EXPECT_EQ(observer_->errors[0]->code(), KRErrorBadStatus);
    }
  }
}

}  // namespace
}  // namespace kalvora
