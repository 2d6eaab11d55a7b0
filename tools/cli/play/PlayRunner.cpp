#include "tools/cli/play/PlayRunner.h"

#include "kalvora/KRSessionManager.h"
#include "kalvora/KRStandardPolicyHandler.h"
#include "kalvora/KRStream.h"
#include "kalvora/KRTimedMetadata.h"
#include "kalvora/platform/RunLoop.h"
#include "manager/KLSessionManager.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLReport.h"
#include "platform/HTTPSession.h"
#include "platform/OperationQueue.h"
#include "platform/Random.h"
#include "session/KLLiveSession.h"
#include "session/KLSession.h"
#include "tools/cli/SessionSettings.h"
#include "tools/cli/play/PlayDescriptions.h"
#include "tools/cli/play/RecordingSession.h"
#include "tools/cli/play/ReplayInterceptor.h"
#include "tools/cli/play/SimulatedPlayer.h"
#include "tools/cli/play/TimelineRecorder.h"

#include <any>
#include <chrono>
#include <sstream>
#include <thread>

namespace kalvora::cli {

namespace {

using Json = nlohmann::ordered_json;
using Kind = PlayAction::Kind;

// The domain and code of the error a script's "error" action makes the player report.
constexpr const char* kPlayerErrorDomain = "SimulatedPlayer";
constexpr std::int64_t kPlayerErrorCode = -1;

// How long settle() naps between looks at the network. Transfers to a local server take a
// fraction of a millisecond; the run loop's own wait would look only every few milliseconds.
constexpr auto kSettleNap = std::chrono::microseconds(50);

// A timer that keeps rescheduling itself for the same moment would stop virtual time forever.
constexpr std::size_t kMostTurnsAtOneMoment = 100000;

bool networkIdle() {
  return platform::OperationQueue::operationsInFlight() == 0 &&
         platform::HTTPSession::transfersInFlight() == 0;
}

std::string secondsText(double seconds) {
  std::ostringstream text;
  text << roundedSeconds(seconds);
  return text.str();
}

std::shared_ptr<KRStandardPolicyHandler> standardPolicyOf(const PlayPolicy& policy) {
  if (!policy.standard) return nullptr;
  auto handler = std::make_shared<KRStandardPolicyHandler>();
  handler->setEnforcesAdBreaksOnSeek(policy.seekRule);
  handler->setEnforcesSkipOffset(policy.skipRule);
  handler->setRestrictsClickThrough(policy.clickRule);
  handler->setAllowsReplays(policy.replays);
  handler->setStartPosition(policy.startPosition);
  return handler;
}

// Asks the manager the script's policy question and records the question and the answer.
void askPolicy(KRSessionManager& manager, const PlayAction& action, TimelineRecorder& recorder) {
  if (action.name == "skip") {
    recorder.recordPolicy(action, "canSkip", manager.canSkip());
  } else if (action.name == "seek") {
    const double position = action.position.value_or(0);
    const double answer = manager.willSeekTo(position);
    Json extra = Json::object();
    if (const auto standard =
            std::dynamic_pointer_cast<KRStandardPolicyHandler>(manager.policyHandler())) {
      const auto pending = standard->pendingSeekTarget();
      extra["pending"] = pending ? Json(*pending) : Json();
    }
    recorder.recordPolicy(action, "willSeekTo " + secondsText(position), answer, std::move(extra));
  } else if (action.name == "fullscreen") {
    recorder.recordPolicy(action,
                          std::string("canChangeFullScreenMode ") + (action.flag ? "on" : "off"),
                          manager.canChangeFullScreenMode(action.flag));
  } else {
    recorder.recordPolicy(action, "canClickThrough", manager.canClickThrough(std::any()));
  }
}

std::shared_ptr<KRTimedMetadata> timedMetadataOf(const PlayId3Frames& frames) {
  // Filled frame by frame, as the player integration fills the records it reads from ID3 items.
  auto metadata = std::make_shared<KRTimedMetadata>();
  if (frames.mediaId) metadata->setMediaId(*frames.mediaId);
  if (frames.sequence) metadata->setSequenceFromString(*frames.sequence);
  if (frames.type) metadata->setType(*frames.type);
  if (frames.duration) metadata->setOffset(*frames.duration);
  return metadata;
}

// The actions that the host performs on the manager rather than the player posting a
// notification: a recording writes these as they were written, the rest as they were heard.
bool isHostCall(Kind kind) {
  switch (kind) {
    case Kind::Seek:
    case Kind::Click:
    case Kind::Fullscreen:
    case Kind::Event:
    case Kind::IconClick:
    case Kind::IconView:
    case Kind::NonlinearClick:
    case Kind::Suppress:
    case Kind::Shutdown:
      return true;
    default:
      return false;
  }
}

}  // namespace

const std::vector<StreamKind>& playStreamKinds() { return streamKinds(); }

PlayRunner::PlayRunner(PlayRequest request)
    : request_(std::move(request)),
      timeline_(std::make_shared<Timeline>()),
      recorder_(std::make_shared<TimelineRecorder>(timeline_)),
      player_(std::make_shared<SimulatedPlayer>()) {}

PlayRunner::~PlayRunner() { restoreRealTime(); }

PlayResult PlayRunner::run() {
  PlayResult result;
  if (request_.script.stream) replayFromRecording();
  if (!request_.kind || !request_.url) {
    result.load["outcome"] = "failed";
    result.load["error"]["text"] = "no stream to play";
    return result;
  }
  // The script's settings were checked when it was parsed and the command line's by the
  // command, so none fails here.
  std::string ignored;
  for (const std::string& setting : request_.script.settings) {
    applySessionSetting(setting, properties_, ignored);
  }
  for (const std::string& setting : request_.settings) {
    applySessionSetting(setting, properties_, ignored);
  }
  if ((request_.record || replay_) && properties_.useProxy()) {
    // The init proxy fetches the master playlist through a session of its own that no
    // interceptor sees, so a recording would miss it and a replay would reach the network.
    result.load["outcome"] = "failed";
    result.load["error"]["text"] = "a run through the init proxy cannot be recorded or replayed";
    stopReplay();
    return result;
  }
  platform::Random::seed(request_.seed);
  if (request_.record) startRecording();

  load_ = loadStream(*request_.kind, *request_.url, properties_);
  result.load = describeOutcome(load_, false);
  if (!load_.succeeded()) {
    if (recording_) result.recording = recording_->finish();
    return result;
  }
  result.loaded = true;

  switchToVirtualTime();
  if (recording_)
    recording_->observePlayer(static_cast<const KRVideoPlayer*>(player_.get()), timeline_);
  auto& manager = *load_.manager;
  if (load_.adapter) {
    // Through the init proxy the player plays the URL it opened for the playlist.
    if (const auto source = load_.adapter->playerURL()) player_->initWithStreamSource(*source);
  } else if (load_.stream) {
    if (const auto source = load_.stream->streamSource()) player_->initWithStreamSource(*source);
  }
  recorder_->install();
  platform::ErrorPtr error;
  if (!manager.setVideoPlayer(player_, &error)) {
    recorder_->recordError("setVideoPlayer", error ? std::optional(error->code()) : std::nullopt);
  }
  manager.subscribeToAnalyticEvents(recorder_);
  if (auto policy = standardPolicyOf(request_.script.policy)) {
    manager.setPlayerPolicyDelegate(std::move(policy));
  }

  for (const PlayAction& action : request_.script.actions) {
    advanceTo(action.time);
    settle();
    if (action.kind == Kind::Stop) {
      recorder_->recordAction(action);
      if (recording_) recording_->stopped();
      break;
    }
    perform(action);
  }
  settle();

  result.final = finalState();
  // A run whose load went through the init proxy says so on its closing line.
  if (const auto proxy = result.load.find("proxy"); proxy != result.load.end()) {
    result.final["proxy"] = *proxy;
  }
  result.timeline = timeline_->entries();
  if (recording_) result.recording = recording_->finish();
  restoreRealTime();
  return result;
}

void PlayRunner::switchToVirtualTime() {
  // Timers scheduled during the load carry real steady times. Starting the manual clock at the
  // real steady time keeps them due when they were meant to be; the wall clock starts at the
  // manual clock's fixed date either way, so dates in a run do not depend on when it ran.
  using WallDuration = platform::Clock::WallTime::duration;
  const auto realSteady = platform::clock().steadyNow();
  auto clock = std::make_shared<platform::ManualClock>();
  const auto manualStart = clock->steadyNow();
  if (realSteady > manualStart) {
    const auto gap = std::chrono::duration_cast<WallDuration>(realSteady - manualStart);
    clock = std::make_shared<platform::ManualClock>(clock->wallNow() - gap);
    clock->setSteady(realSteady);
  }
  platform::setClock(clock);
  manualClockInstalled_ = true;
  origin_ = clock->steadyNow();
  timeline_->setOrigin(origin_);
}

void PlayRunner::replayFromRecording() {
  const PlayScript::Stream& stream = *request_.script.stream;
  if (!request_.kind) request_.kind = streamKindNamed(stream.kind);
  if (!request_.url) request_.url = platform::URL::fromString(stream.url);
  std::weak_ptr<TimelineRecorder> recorder = recorder_;
  replay_ = std::make_shared<ReplayInterceptor>(
      request_.script.answers, [recorder](const std::string& url) {
        if (auto self = recorder.lock()) {
          self->recordError("replay", std::nullopt, "the recording has no answer for " + url);
        }
      });
  platform::URLInterceptorRegistry::registerInterceptor(replay_);
}

void PlayRunner::startRecording() {
  RecordingSession::Header header{std::string(request_.kind->name), request_.url->absoluteString(),
                                  request_.seed, request_.script.settings};
  header.settings.insert(header.settings.end(), request_.settings.begin(), request_.settings.end());
  recording_ = std::make_unique<RecordingSession>(std::move(header));
  // A replay recorded again keeps the replay's answers and still reaches no network.
  recording_->captureAnswers(replay_);
}

void PlayRunner::restoreRealTime() {
  recorder_->uninstall();
  if (load_.manager) {
    load_.manager->unsubscribeFromAnalyticEvents(recorder_);
    load_.manager->shutdown();
  }
  recording_.reset();
  if (!manualClockInstalled_) {
    stopReplay();
    return;
  }
  settle();
  stopReplay();
  load_ = LoadOutcome();
  // Whatever the run left scheduled belongs to its virtual time.
  platform::RunLoop::main().reset();
  platform::setClock(nullptr);
  manualClockInstalled_ = false;
}

void PlayRunner::stopReplay() {
  if (!replay_) return;
  platform::URLInterceptorRegistry::unregisterInterceptor(replay_);
  replay_.reset();
}

void PlayRunner::advanceTo(double seconds) {
  auto& loop = platform::RunLoop::main();
  const auto target = origin_ + platform::secondsToDuration(seconds);
  std::size_t turnsHere = 0;
  auto lastMoment = platform::clock().steadyNow();
  for (;;) {
    settle();
    const auto now = platform::clock().steadyNow();
    if (now != lastMoment) {
      lastMoment = now;
      turnsHere = 0;
    }
    const auto next = loop.nextTimerFireTime();
    if (!next || *next > target) break;
    if (++turnsHere > kMostTurnsAtOneMoment) {
      recorder_->recordError("timers", std::nullopt,
                             "timers keep falling due at the same moment; moving on");
      break;
    }
    if (*next > now) {
      loop.advance(*next - now);
    } else {
      loop.runUntilIdle();
    }
  }
  const auto now = platform::clock().steadyNow();
  if (target > now) loop.advance(target - now);
}

bool PlayRunner::settle() {
  auto& loop = platform::RunLoop::main();
  const auto deadline = std::chrono::steady_clock::now() + loadWaitLimit(properties_);
  for (;;) {
    // Idle first, then the queue: work that finished before the look has posted its results,
    // which the run below then handles.
    const bool idle = networkIdle();
    const std::size_t ran = loop.runUntilIdle();
    if (idle && ran == 0) return true;
    if (ran > 0) continue;
    if (std::chrono::steady_clock::now() > deadline) {
      recorder_->recordError("network", std::nullopt,
                             "transfers still running past their time limit; moving on");
      return false;
    }
    std::this_thread::sleep_for(kSettleNap);
  }
}

void PlayRunner::perform(const PlayAction& action) {
  auto& manager = *load_.manager;
  if (action.kind == Kind::Suppress) {
    const auto released = manager.suppressAnalytics(action.flag);
    Json extra = Json::object();
    if (released) {
      Json reports = Json::array();
      for (const auto& report : *released) {
        Json entry;
        entry["type"] = report ? reportTypeText(report->eventTrackingType()) : "unknown";
        entry["advert"] = report ? report->advertIdentifier() : "";
        reports.push_back(std::move(entry));
      }
      extra["released"] = std::move(reports);
    }
    recorder_->recordAction(action, std::move(extra));
    if (recording_) recording_->hostAction(action);
    return;
  }
  recorder_->recordAction(action);
  if (recording_ && isHostCall(action.kind)) recording_->hostAction(action);
  switch (action.kind) {
    case Kind::Start:
      player_->start(action.position);
      break;
    case Kind::Pause:
      player_->pause();
      break;
    case Kind::Resume:
      player_->resume(action.position);
      break;
    case Kind::Stall:
      player_->stall();
      break;
    case Kind::Continue:
      player_->continuePlayback();
      break;
    case Kind::Mute:
      player_->setMuted(true);
      break;
    case Kind::Unmute:
      player_->setMuted(false);
      break;
    case Kind::End:
      player_->end(action.flag);
      break;
    case Kind::Error:
      player_->fail(platform::makeError(kPlayerErrorDomain, kPlayerErrorCode));
      break;
    case Kind::Id3:
      player_->deliverTimedMetadata(timedMetadataOf(action.frames));
      break;
    case Kind::Id3None:
      player_->deliverTimedMetadata(nullptr);
      break;
    case Kind::Seek:
      manager.seekDidStart(player_->currentTime());
      player_->jumpTo(action.position.value_or(0));
      manager.seekDidEnd(action.position.value_or(0));
      break;
    case Kind::Click:
      manager.linearClickThroughDidOccur();
      break;
    case Kind::Fullscreen:
      manager.fullScreenModeDidChange(action.flag);
      break;
    case Kind::Event:
      manager.linearEventDidOccur(action.name);
      break;
    case Kind::IconClick:
      manager.iconClickThroughDidOccur(action.number);
      break;
    case Kind::IconView:
      manager.iconViewDidOccur(action.number);
      break;
    case Kind::NonlinearClick:
      manager.nonlinearClickThroughDidOccur(action.name);
      break;
    case Kind::Policy:
      askPolicy(manager, action, *recorder_);
      break;
    case Kind::Shutdown:
      manager.shutdown();
      break;
    case Kind::Suppress:
    case Kind::Stop:
      break;
  }
}

Json PlayRunner::finalState() const {
  return describeFinalState(load_.manager, player_->currentTime());
}

}  // namespace kalvora::cli
