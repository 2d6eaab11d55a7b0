// PlayRunner: replays a play script against the real session manager in virtual time.
//
// The stream is loaded over real HTTP under the real clock, as a host loads it. When the
// observer hears the initialisation, the runner installs a manual clock (virtual time 0), hands
// a SimulatedPlayer to setVideoPlayer, subscribes a TimelineRecorder and then works through the
// script: before the actions at T run, every timer due at or before T fires in order of due
// time, and actions at the same T run in file order. Virtual time moves only while the network
// is idle (no operation queued or running, no HTTP transfer in flight, no posted work left), so
// a poll or a beacon completes in zero virtual time, and with the same seed, script and server
// answers a run prints the same timeline every time. A recording (a script that names its
// stream, RecordingSession.h) is replayed from its own answers, and any run can be recorded.
//
// The runner owns the process's clock and main run loop for the duration of run(): it leaves
// the real clock installed and the loop empty when it returns. Main thread only; one run at a
// time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kalvora/KRSessionProperties.h"
#include "kalvora/platform/Clock.h"
#include "kalvora/platform/URL.h"
#include "tools/cli/StreamLoad.h"
#include "tools/cli/play/PlayScript.h"
#include "tools/cli/play/Timeline.h"

namespace kalvora::cli {

class RecordingSession;
class ReplayInterceptor;
class SimulatedPlayer;
class TimelineRecorder;

// The stream kinds the harness plays: the four the load command knows.
const std::vector<StreamKind>& playStreamKinds();

struct PlayRequest {
  static constexpr std::uint64_t kDefaultSeed = 1;

  const StreamKind* kind = nullptr;
  std::optional<platform::URL> url;
  PlayScript script;
  // --set values, applied after the script's set lines so that the command line wins.
  std::vector<std::string> settings;
  std::uint64_t seed = kDefaultSeed;
  // Records the run (RecordingSession.h) into PlayResult::recording.
  bool record = false;
};

struct PlayResult {
  bool loaded = false;
  // The load as describeOutcome gives it (for the error when it failed).
  nlohmann::ordered_json load;
  std::vector<Timeline::Entry> timeline;
  nlohmann::ordered_json final;
  // The recording's text, when the request asked for one (also when the load failed).
  std::string recording;
};

class PlayRunner {
 public:
  explicit PlayRunner(PlayRequest request);
  ~PlayRunner();
  PlayRunner(const PlayRunner&) = delete;
  PlayRunner& operator=(const PlayRunner&) = delete;

  PlayResult run();

 private:
  // Answers every request from the script's recorded answers; the recording names the stream
  // when the request does not.
  void replayFromRecording();
  void stopReplay();
  void startRecording();
  void switchToVirtualTime();
  void restoreRealTime();
  // Runs due timers up to virtual time `seconds`, one due time at a time, settling after each.
  void advanceTo(double seconds);
  // Waits (in real time) until the network and the main queue are idle; false, after
  // recording an error, when that takes longer than the transfers' own time limit.
  bool settle();
  void perform(const PlayAction& action);
  nlohmann::ordered_json finalState() const;

  PlayRequest request_;
  KRSessionProperties properties_;
  std::shared_ptr<Timeline> timeline_;
  std::shared_ptr<TimelineRecorder> recorder_;
  std::shared_ptr<SimulatedPlayer> player_;
  LoadOutcome load_;
  platform::Clock::SteadyTime origin_{};
  bool manualClockInstalled_ = false;
  // Recording a run, and replaying a recorded one from its answers.
  std::unique_ptr<RecordingSession> recording_;
  std::shared_ptr<ReplayInterceptor> replay_;
};

}  // namespace kalvora::cli
