/*
 * Checks that a KLServiceTransfer session created with a limit of 1 ends an exchange that would
 * run for about 7.8 s, and that exchangeError hands on the transfer's timeout error. The
 * completion handler stores its outcome under a mutex while the test waits on a condition
 * variable.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>

#include "loading/KLServiceTransfer.h"
#include "support/LocalServer.h"

namespace kalvora {
namespace {

using ::kalvora::testing::LocalServer;

TEST(KLServiceTransfer, TheTimeoutBoundsTheWholeExchangeOfATricklingServer) {
  LocalServer server;
  ASSERT_TRUE(server.start());
  // A byte every 200 ms for 8 s: never idle, only a whole-exchange limit ends it early.
  server.handle("/trickle", [&server](const httplib::Request&, httplib::Response& response) {
    response.set_chunked_content_provider(
        "text/plain", [&server, sent = 0](std::size_t, httplib::DataSink& sink) mutable {
          if (sent == 40) {
            sink.done();
            return true;
          }
          if (sent > 0 && !server.pause(std::chrono::milliseconds(200))) return false;
          ++sent;
          return sink.write("x", 1);
        });
  });

  std::mutex mutex;
  std::condition_variable changed;
  // Two levels of absence: an empty optional means the handler has not run yet, while a null
  // pointer inside it means the exchange ended without an error. The wait looks at the first, the
  // assertion after it at the second.
  std::optional<platform::ErrorPtr> outcome;
  KLServiceTransfer::session(1)->dataTask(
      *platform::URL::fromString(server.url("/trickle")),
      [&](std::optional<std::string>, platform::HTTPResponsePtr response,
          platform::ErrorPtr error) {
        std::lock_guard lock(mutex);
        outcome = KLServiceTransfer::exchangeError(response, error, "");
        changed.notify_all();
      });
  std::unique_lock lock(mutex);
  ASSERT_TRUE(
      changed.wait_for(lock, std::chrono::seconds(20), [&] { return outcome.has_value(); }));
  lock.unlock();
  server.stop();
  ASSERT_NE(*outcome, nullptr);
  EXPECT_EQ((*outcome)->domain(), platform::kTransferErrorDomain);
  EXPECT_EQ((*outcome)->code(), platform::kTransferErrorTimedOut);
}

}  // namespace
}  // namespace kalvora
