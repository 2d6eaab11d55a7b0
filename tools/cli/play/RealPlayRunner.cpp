#include "tools/cli/play/RealPlayRunner.h"

#include "kalvora/KRStream.h"
#include "kalvora/integration/OrvKalvoraVideoPlayer.h"
#include "kalvora/platform/NotificationCenter.h"
#include "kalvora/platform/RunLoop.h"
#include "manager/KLSessionManager.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "orvcore/OrvDemuxPlayer.h"
#include "platform/HTTPSession.h"
#include "platform/OperationQueue.h"
#include "platform/Random.h"
#include "session/KLLiveSession.h"
#include "session/KLSession.h"
#include "tools/cli/SessionSettings.h"
#include "tools/cli/play/PlayDescriptions.h"
#include "tools/cli/play/RealPlayProxyLoad.h"
#include "tools/cli/play/RecordingSession.h"
#include "tools/cli/play/TimelineRecorder.h"

#include <algorithm>
#include <chrono>
#include <utility>

extern "C" {
#include <libavutil/log.h>
}

namespace kalvora::cli {

namespace {

using Json = nlohmann::ordered_json;
using Ending = RealPlayResult::Ending;

// Often enough for a progress display and for entries to appear as they happen; rare enough to
// cost nothing beside the player.
constexpr double kTickSeconds = 0.1;

// What the run loop may take beyond the run's own limit before the runner gives up on it; the
// ticks end the run long before.
constexpr std::chrono::seconds kLoopSlack{30};
// A run without a limit (on demand, to its end) still ends some day.
constexpr std::chrono::hours kLongestRun{24};

bool networkIdle() {
  return platform::OperationQueue::operationsInFlight() == 0 &&
         platform::HTTPSession::transfersInFlight() == 0;
}

// Every kind but on-demand plays a live stream, which never ends by itself.
bool endsByItself(const StreamKind& kind) { return kind.name == "vod"; }

}  // namespace

// Hears the player's end and failure on the player's thread; the ticks read the flags.
struct RealPlayRunner::Watcher final : orvcore::OrvPlayerEventObserver {
  std::atomic<bool> ended{false};
  std::atomic<bool> failed{false};

  void onPlaybackEnded(orvcore::OrvPlayer& player) override {
    (void)player;
    ended.store(true);
  }
  void onPlaybackStateChanged(orvcore::OrvPlayer& player) override {
    if (player.playbackState() == orvcore::OrvPlaybackState::failed) failed.store(true);
  }
  void onOrvError(orvcore::OrvPlayer& player, std::int64_t code) override {
    (void)player;
    if (code == orvcore::kOrvErrorFatal) failed.store(true);
  }
};

const char* endingText(Ending ending) {
  switch (ending) {
    case Ending::notLoaded:
      return "not loaded";
    case Ending::timeLimit:
      return "time limit";
    case Ending::streamEnded:
      return "stream ended";
    case Ending::playerFailed:
      return "player failed";
    case Ending::stopped:
      return "interrupted";
    case Ending::stopCondition:
      return "done";
  }
  return "unknown";
}

RealPlayRunner::RealPlayRunner(RealPlayRequest request)
    : request_(std::move(request)),
      timeline_(std::make_shared<Timeline>()),
      recorder_(std::make_shared<TimelineRecorder>(timeline_)),
      watcher_(std::make_shared<Watcher>()) {}

RealPlayRunner::~RealPlayRunner() {
  // run() did not get to its end (it threw): leave nothing behind that calls back into us.
  if (player_) player_->stop();
  tearDown();
}

RealPlayResult RealPlayRunner::run() {
  RealPlayResult result;
  if (!request_.kind || !request_.url) {
    result.played.load["outcome"] = "failed";
    result.played.load["error"]["text"] = "no stream to play";
    return result;
  }
  // The command line's settings were checked by the command, so none fails here.
  std::string ignored;
  for (const std::string& setting : request_.settings) {
    applySessionSetting(setting, properties_, ignored);
  }
  if (request_.record && properties_.useProxy()) {
    // The init proxy's own request bypasses every interceptor, so no recording would hold it.
    result.played.load["outcome"] = "failed";
    result.played.load["error"]["text"] =
        "a run through the init proxy cannot be recorded or replayed";
    return result;
  }
  platform::Random::seed(request_.seed);
  if (request_.record) {
    recording_ = std::make_unique<RecordingSession>(
        RecordingSession::Header{std::string(request_.kind->name), request_.url->absoluteString(),
                                 request_.seed, request_.settings});
    recording_->captureAnswers();
  }
  mediaLogLevel_ = av_log_get_level();
  av_log_set_level(request_.mediaLog ? AV_LOG_INFO : AV_LOG_QUIET);

  if (loadsThroughProxy(*request_.kind, properties_)) {
    // The real player opens the stream first: its request is what initialises the session.
    player_ = std::make_shared<orvcore::OrvDemuxPlayer>();
    player_->registerObserver(watcher_);
    auto proxied = loadThroughPlayer(*request_.kind, *request_.url, properties_, player_,
                                     [this] { return stopRequested_.load(); });
    load_ = std::move(proxied.outcome);
    proxiedAdapter_ = std::move(proxied.adapter);
  } else {
    load_ = loadStream(*request_.kind, *request_.url, properties_);
  }
  result.played.load = describeOutcome(load_, false);
  if (!load_.succeeded()) {
    if (player_) player_->stop();
    ending_ = Ending::notLoaded;
    if (recording_) result.played.recording = recording_->finish();
    return result;
  }
  result.played.loaded = true;

  timeline_->setOrigin(platform::clock().steadyNow());
  start();
  auto& loop = platform::RunLoop::main();
  auto ticker = loop.scheduleTimer(kTickSeconds, true, [this](platform::Timer&) { tick(); });
  // Clamped first, so that no limit given overflows the conversion.
  const double longest = std::chrono::duration<double>(kLongestRun).count();
  const auto limit =
      request_.seconds ? std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::duration<double>(std::min(*request_.seconds, longest))) +
                             kLoopSlack
                       : std::chrono::milliseconds(kLongestRun);
  if (!loop.runUntil([this] { return ending_.has_value(); }, limit)) ending_ = Ending::timeLimit;
  ticker->invalidate();

  finish();
  if (recording_) {
    // After the player's stop, whose notifications belong to the run.
    recording_->stopped();
    result.played.recording = recording_->finish();
  }
  result.played.final = finalState();
  result.played.timeline = timeline_->entries();
  result.ending = *ending_;
  // After the closing state, which reads the session.
  tearDown();
  return result;
}

void RealPlayRunner::start() {
  if (!request_.seconds && !endsByItself(*request_.kind)) {
    request_.seconds = RealPlayRequest::kDefaultLiveSeconds;
  }
  auto& manager = *load_.manager;
  recorder_->install();
  manager.subscribeToAnalyticEvents(recorder_);

  // Through the init proxy the player has the stream open already, behind its adapter.
  const bool proxied = proxiedAdapter_ != nullptr;
  auto adapter = std::exchange(proxiedAdapter_, nullptr);
  if (!adapter) {
    const auto source = load_.stream ? load_.stream->streamSource() : std::nullopt;
    if (!source) {
      recorder_->recordError("streamSource", std::nullopt, "the service gave no stream to play");
      ending_ = Ending::playerFailed;
      return;
    }
    adapter = OrvKalvoraVideoPlayer::create(*source);
  }
  adapter_ = adapter;
  // The adapter reports the stream ready; starting it then is what reports the start of playback
  // to the session manager.
  std::weak_ptr<OrvKalvoraVideoPlayer> weakAdapter = adapter;
  platform::NotificationCenter::defaultCenter().addObserver(
      this, std::string(KlPlaybackReadyNotification), adapter->notificationSender(),
      [weakAdapter](const platform::Notification&) {
        if (auto ready = weakAdapter.lock()) ready->play();
      });
  if (recording_) recording_->observePlayer(adapter->notificationSender(), timeline_);
  platform::ErrorPtr error;
  if (!manager.setVideoPlayer(adapter, &error)) {
    recorder_->recordError("setVideoPlayer", error ? std::optional(error->code()) : std::nullopt);
  }
  if (proxied) {
    // A player ready before the session existed posted its ready notification to no one.
    if (adapter->initialised() == OrvKalvoraVideoPlayer::Initialised::initialisedReady) {
      adapter->play();
    }
    return;
  }

  player_ = std::make_shared<orvcore::OrvDemuxPlayer>();
  player_->registerObserver(watcher_);
  // Last, as it opens the stream: everything that must hear the player listens by now.
  adapter->attachPlayer(player_);
}

void RealPlayRunner::tick() {
  deliverEntries();
  if (ending_) return;
  if (request_.onProgress) {
    RealPlayProgress now = progress_;
    now.seconds = timeline_->now();
    now.playhead = player_ ? player_->currentTime() : 0;
    request_.onProgress(now);
  }
  if (stopRequested_.load(std::memory_order_relaxed)) {
    ending_ = Ending::stopped;
  } else if (watcher_->failed.load()) {
    ending_ = Ending::playerFailed;
  } else if (watcher_->ended.load()) {
    ending_ = Ending::streamEnded;
  } else if (request_.seconds && timeline_->now() >= *request_.seconds) {
    ending_ = Ending::timeLimit;
  }
}

void RealPlayRunner::deliverEntries() {
  for (const Json& entry : timeline_->entriesSince(delivered_)) {
    ++delivered_;
    if (entry.value("kind", "") == "callback") {
      const std::string name = entry.value("name", "");
      if (name == "advertBreakDidStart") {
        progress_.inAdBreak = true;
        progress_.advertNumber = 0;
      } else if (name == "advertBreakDidEnd") {
        progress_.inAdBreak = false;
        progress_.advert.reset();
      } else if (name == "advertDidStart") {
        const auto advert = entry.find("advert");
        progress_.advert = advert != entry.end() && advert->is_object()
                               ? advert->value("identifier", "?")
                               : std::string("?");
        ++progress_.advertNumber;
      } else if (name == "advertDidEnd") {
        progress_.advert.reset();
      }
    }
    if (request_.onEntry) request_.onEntry(entry);
    if (!ending_ && request_.stopAfter && request_.stopAfter(entry)) {
      ending_ = Ending::stopCondition;
    }
  }
}

void RealPlayRunner::finish() {
  if (player_) {
    // The playhead as the run ended; a stopped player reads as not open.
    progress_.playhead = player_->currentTime();
    player_->stop();
  }
  settle();
  deliverEntries();
}

void RealPlayRunner::tearDown() {
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  recording_.reset();
  recorder_->uninstall();
  if (load_.manager) {
    load_.manager->unsubscribeFromAnalyticEvents(recorder_);
    load_.manager->shutdown();
  }
  load_ = LoadOutcome();
  if (mediaLogLevel_) {
    av_log_set_level(*mediaLogLevel_);
    mediaLogLevel_.reset();
  }
}

void RealPlayRunner::settle() {
  auto& loop = platform::RunLoop::main();
  loop.runUntil(networkIdle, loadWaitLimit(properties_));
  // Completions that the last transfers posted.
  loop.runUntilIdle();
}

Json RealPlayRunner::finalState() const {
  return describeFinalState(load_.manager, progress_.playhead);
}

}  // namespace kalvora::cli
