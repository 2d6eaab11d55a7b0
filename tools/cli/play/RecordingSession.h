// RecordingSession: records one run of the play command as a script that replays it.
//
// The recording is a play script (PlayScript.h) that names the stream it played and the seed,
// sets the session settings used, has an "at T ACTION" line for every player notification the
// session manager heard and for every host call the run made (the harness's seek, click, ...),
// T in seconds since the session initialised (the timeline's origin, to the microsecond), and
// ends with the service's answers as "answer" blocks (RecordedAnswer.h): every request the
// library made, in order, captured by a RecordingInterceptor registered for the whole run.
// Notifications are heard on the notification centre, as the session manager hears them, so
// any player side can be recorded, the simulated player and a real one alike.
//
// Threads: create, start and finish on the main thread; notifications may be heard on any
// thread (one at a time, as a player posts them); the interceptor answers on the transfer
// threads.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "kalvora/platform/NotificationCenter.h"
#include "platform/URLInterceptor.h"
#include "tools/cli/play/Timeline.h"

namespace kalvora::cli {

class RecordingInterceptor;
struct PlayAction;

class RecordingSession {
 public:
  struct Header {
    std::string kind;  // the stream kind's name, "live"
    std::string url;   // the stream's URL
    std::uint64_t seed = 0;
    std::vector<std::string> settings;  // "NAME=VALUE", in the order they were applied
  };

  explicit RecordingSession(Header header);
  ~RecordingSession();
  RecordingSession(const RecordingSession&) = delete;
  RecordingSession& operator=(const RecordingSession&) = delete;

  // Registers the recording interceptor: call before the load, so the load's requests are kept.
  // Requests go to the network, or to `upstream` (a replay's interceptor) when given.
  void captureAnswers(std::shared_ptr<platform::URLInterceptor> upstream = nullptr);
  // Starts hearing the player notifications of `player` (any sender when nullptr), stamped with
  // the timeline's time.
  void observePlayer(const void* player, std::shared_ptr<const Timeline> timeline);
  // A host call of the run, recorded as the action is written.
  void hostAction(const PlayAction& action);
  // The run ended at the current time (a stop, or the end of a real run): a stop line.
  void stopped();
  // Stops hearing and capturing, and gives the recording's text.
  std::string finish();

  // The action text of a player notification; empty for one that is not a player
  // notification. Exposed for the tests of odd values.
  static std::string actionOf(const platform::Notification& notification);

 private:
  void add(std::string action);
  void stopObserving();

  Header header_;
  std::shared_ptr<RecordingInterceptor> interceptor_;
  std::shared_ptr<const Timeline> timeline_;
  bool observing_ = false;
  std::mutex mutex_;
  std::vector<std::string> lines_;  // "at T ACTION", guarded by mutex_
};

}  // namespace kalvora::cli
