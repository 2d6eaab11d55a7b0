// Resource fetches of overlays and interactive units, against a real HTTP server on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "kalvora/platform/RunLoop.h"
#include "model/KLLinearCreative.h"
#include "model/KLNonLinearCreative.h"
#include "model/KLResourceFetch.h"
#include "platform/HTTPSession.h"
#include "support/LocalServer.h"

namespace kalvora {
namespace {

using namespace std::chrono_literals;
using platform::HTTPSession;
using platform::RunLoop;

// GoogleTest creates a new fixture for each test, so every test has its own server and request
// counts. Transfers, however, are counted for the whole process; waiting for that count to reach
// zero shows that a fetch is over, whether it succeeded or failed.
class ResourceFetchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server.start()); }
  void TearDown() override { server.stop(); }

  // Keeps the main run loop going while it waits. The result says whether the transfers ended
  // within the limit, so callers must assert it.
  static bool waitForTransfers(std::chrono::milliseconds limit = 10s) {
    return RunLoop::main().runUntil([] { return HTTPSession::transfersInFlight() == 0; }, limit);
  }

  testing::LocalServer server;
};

TEST_F(ResourceFetchTest, OverlayFetchesOnceAndPublishesTheBytes) {
  // The length is given explicitly because the data contains a zero byte after the first eight;
  // without it the string would end there and the test would not cover binary content.
  const std::string png("\x89PNG\r\n\x1a\n\0\1\2", 11);
  server.serve("/overlay.png", 200, png, "image/png");
  auto creative = std::make_shared<KLNonLinearCreative>();
  creative->setSource(platform::URL::fromString(server.url("/overlay.png")));

  creative->loadResource();
  // The flag is already set when loadResource returns: it means that a fetch was started, not that
  // the bytes have arrived.
  EXPECT_TRUE(creative->resourceIsLoaded());
  creative->loadResource();

  // The host polls the bytes on the main thread while the transfer thread delivers them.
  ASSERT_TRUE(
      RunLoop::main().runUntil([&] { return creative->creativeElement() != nullptr; }, 10s));
  EXPECT_EQ(*creative->creativeElement(), png);
  EXPECT_EQ(*creative->byteData(), png);

  creative->loadResource();
  // Waits before counting, so that a second request started by mistake would have reached the
  // server by then.
  ASSERT_TRUE(waitForTransfers());
  EXPECT_EQ(server.requestCount("/overlay.png"), 1u);
}

TEST_F(ResourceFetchTest, InteractiveUnitFetchesThroughItsCreative) {
  server.serve("/vpaid.js", 200, "var unit = 1;", "application/javascript");
  KLLinearCreative creative;
  auto unit = std::make_shared<KLInteractiveUnit>("application/javascript", "VPAID");
  unit->setSource(server.url("/vpaid.js"));
  creative.setInteractiveUnit(unit);

  EXPECT_FALSE(creative.interactiveUnitIsLoaded());
  creative.loadInteractiveUnit();
  creative.loadInteractiveUnit();
  EXPECT_TRUE(creative.interactiveUnitIsLoaded());

  // The creative starts the fetch, but the bytes arrive in the unit itself.
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return unit->unitResource() != nullptr; }, 10s));
  EXPECT_EQ(*unit->unitResource(), "var unit = 1;");
  ASSERT_TRUE(waitForTransfers());
  EXPECT_EQ(server.requestCount("/vpaid.js"), 1u);
}

TEST_F(ResourceFetchTest, FailedFetchesChangeNothing) {
  server.serve("/missing", 404, "<html>not found</html>", "text/html");
  // Nothing listens on port 1 of the loopback interface, so the connection is refused.
  const std::string refused = "http://127.0.0.1:1/gone";

  // One URL answers with an error status, the other never connects. In both cases the bytes set
  // earlier must survive, and the error page must not take their place.
  for (const std::string& url : {server.url("/missing"), refused}) {
    KLNonLinearCreative creative;
    creative.setByteData("earlier");
    creative.setSource(platform::URL::fromString(url));
    creative.loadResource();
    EXPECT_TRUE(creative.resourceIsLoaded());
    ASSERT_TRUE(waitForTransfers());
    ASSERT_NE(creative.byteData(), nullptr) << url;
    EXPECT_EQ(*creative.byteData(), "earlier") << url;
  }
  EXPECT_EQ(server.requestCount("/missing"), 1u);

  // Without a usable URL there is nothing to fetch, but the fetch still counts as started.
  KLInteractiveUnit unit(std::nullopt, "VPAID");
  unit.setSource("not a url");
  unit.loadResource();
  EXPECT_TRUE(unit.resourceIsLoaded());
  EXPECT_EQ(unit.unitResource(), nullptr);
  EXPECT_EQ(HTTPSession::transfersInFlight(), 0u);
}

TEST_F(ResourceFetchTest, SlowServerTimesOutAfterTheResourceTimeout) {
  EXPECT_EQ(KLResourceFetch::resourceTimeout(), 5.0);
  KLResourceFetch::setResourceTimeout(0.5);
  // Shared with the handler, which only returns once TearDown stops the server: by then this
  // test's locals are gone, and a write to one of them would land in TearDown's frame.
  const auto answered = std::make_shared<std::atomic<bool>>(false);
  server.handle("/slow", [this, answered](const httplib::Request&, httplib::Response& response) {
    server.pause(20s);
    *answered = true;
    response.set_content("late", "text/plain");
  });
  KLNonLinearCreative creative;
  creative.setSource(platform::URL::fromString(server.url("/slow")));
  creative.loadResource();
  ASSERT_TRUE(RunLoop::main().runUntil([] { return HTTPSession::transfersInFlight() > 0; }, 5s));

  ASSERT_TRUE(waitForTransfers(15s));
  EXPECT_FALSE(answered->load());
  EXPECT_EQ(creative.byteData(), nullptr);
}

TEST_F(ResourceFetchTest, CreativeDestroyedDuringTheFetchIsNotWrittenTo) {
  server.handle("/overlay", [&](const httplib::Request&, httplib::Response& response) {
    server.pause(200ms);
    response.set_content("bytes", "image/png");
  });
  {
    auto creative = std::make_shared<KLNonLinearCreative>();
    creative->setSource(platform::URL::fromString(server.url("/overlay")));
    // The test's only pointer to the creative goes away at the end of this block, while the
    // handler's 200 ms pause holds back the answer.
    creative->loadResource();
  }
  ASSERT_TRUE(waitForTransfers());
  // Shows that the request did reach the server, so the transfer really ran on after the block had
  // ended.
  EXPECT_EQ(server.requestCount("/overlay"), 1u);
}

}  // namespace
}  // namespace kalvora
