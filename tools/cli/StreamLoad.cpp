/*
 * Starts a load through a row of the stream kind table, runs the main run loop until its outcome
 * is heard or the limit passes, and describes the result as JSON. When the row gives back a
 * session adapter, the tool also requests the player URL itself, and the wait covers both answers.
 * The completion of that request posts its numbers to the main run loop, the same loop that
 * loadStream() is running. describeOutcome() then tells apart no answer, failure and success from
 * the LoadOutcome, whose destructor shuts the manager down.
 */
#include "tools/cli/StreamLoad.h"

#include "base/KLError.h"
#include "kalvora/KRError.h"
#include "kalvora/KRVersion.h"
#include "kalvora/platform/RunLoop.h"
#include "manager/KLSessionManager.h"
#include "platform/HTTPSession.h"
#include "platform/LoopbackEndpoint.h"
#include "session/KLSession.h"
#include "tools/cli/ErrorText.h"
#include "tools/cli/LoadOutcomeObserver.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace kalvora::cli {

namespace {

// The longest slice of the run loop, and so the usual gap between two calls of onWaiting.
constexpr std::chrono::milliseconds kWaitingInterval{1000};

// The tool's own request for the player URL, as a player makes it; filled on the main thread.
struct PlayerRequest {
  // Ends the wait for the player. It is also set when no request could be made, with status and
  // bytes left at 0.
  bool done = false;
  std::int64_t status = 0;
  std::size_t bytes = 0;
};

// The result is shared with the completion handler, so an answer that arrives after loadStream()
// has given up still writes to live memory.
std::shared_ptr<PlayerRequest> openPlayerURL(const KRSessionAdapter& adapter,
                                             const KRSessionProperties& properties,
                                             ProxyLoad& proxy) {
  auto request = std::make_shared<PlayerRequest>();
  const auto playerURL = adapter.playerURL();
  if (playerURL) proxy.playerURL = playerURL->absoluteString();
  proxy.opened =
      playerURL ? platform::LoopbackEndpoint::mapPlayerURL(proxy.playerURL) : std::nullopt;
  const auto opened = proxy.opened ? platform::URL::fromString(*proxy.opened) : std::nullopt;
  if (!opened) {
    // Without a usable URL there is nothing to wait for, so loadStream() then waits for the
    // observer alone.
    request->done = true;
    return request;
  }
  auto configuration = platform::HTTPSessionConfiguration::defaultConfiguration();
  std::string userAgent(kPlayerUserAgentPrefix);
  userAgent += kKalvoraSDKVersion;
  configuration.additionalHeaders = {{"User-Agent", std::move(userAgent)}};
  // A timeout of 0 or less is not passed on; the default configuration's own limit stays in force.
  if (properties.timeout() > 0) configuration.timeoutIntervalForResource = properties.timeout();
  platform::HTTPSession::create(configuration)
      ->dataTask(*opened, [request](std::optional<std::string> body,
                                    platform::HTTPResponsePtr response, platform::ErrorPtr) {
        const std::int64_t status = response ? response->statusCode : 0;
        const std::size_t bytes = body ? body->size() : 0;
        // Only the numbers are carried over, and the fields are written on the main run loop
        // whatever thread the completion runs on. The wait reads them there too, so they need no
        // lock.
        platform::RunLoop::main().post([request, status, bytes] {
          request->status = status;
          request->bytes = bytes;
          request->done = true;
        });
      });
  return request;
}

// Makes an empty text null, so that JSON output shows one form of "nothing" and put() can leave
// the field out for people.
nlohmann::ordered_json textOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(text);
}

// Adds the field unless it is for people and empty.
void put(nlohmann::ordered_json& object, const char* key, nlohmann::ordered_json value,
         bool forPeople) {
  if (forPeople && (value.is_null() || (value.is_string() && value.get<std::string>().empty()))) {
    return;
  }
  object[key] = std::move(value);
}

// The type of the field depends on the mode: a plain number for programs, a text for people.
nlohmann::ordered_json labelled(std::int64_t value, std::string_view name, bool forPeople) {
  if (!forPeople) return value;
  return std::to_string(value) + " (" + std::string(name) + ")";
}

}  // namespace

const std::vector<StreamKind>& streamKinds() {
  static const std::vector<StreamKind> kinds = {
      {"live", "--live", "Load a live stream from its master playlist URL",
       [](const platform::URL& url, const KRSessionProperties& properties,
          KRSessionManager::ObserverPtr observer) {
         return KRSessionManager::createForLive(url, properties, std::move(observer));
       }},
      {"live-pause", "--live-pause", "Load a live stream with a pausable window",
       [](const platform::URL& url, const KRSessionProperties& properties,
          KRSessionManager::ObserverPtr observer) {
         return KRSessionManager::createForLivePause(url, properties, std::move(observer));
       }},
      {"vod", "--vod", "Load an on-demand stream from its VMAP document URL",
       [](const platform::URL& url, const KRSessionProperties& properties,
          KRSessionManager::ObserverPtr observer) {
         KRSessionManager::createForVoD(url, properties, std::move(observer));
         // This operation gives back no adapter. The null pointer tells loadStream() to make no
         // player request and to leave outcome.proxy absent.
         return std::shared_ptr<KRSessionAdapter>();
       }},
      {"start-over", "--start-over", "Load a start-over view of a live stream from its VMAP URL",
       [](const platform::URL& url, const KRSessionProperties& properties,
          KRSessionManager::ObserverPtr observer) {
         KRSessionManager::createForNonLinearStartOver(url, properties, std::move(observer));
         return std::shared_ptr<KRSessionAdapter>();
       }},
  };
  return kinds;
}

// Compares with the printed name ("vod"), not the option ("--vod"). The pointer leads into the
// static table and stays valid until the program ends; an unknown name gives null.
const StreamKind* streamKindNamed(std::string_view name) {
  for (const StreamKind& kind : streamKinds()) {
    if (kind.name == name) return &kind;
  }
  return nullptr;
}

// The manager is null after a failed or unanswered load, and in an outcome that was moved from, so
// moving an outcome out does not shut down the manager that its new holder keeps.
LoadOutcome::~LoadOutcome() {
  if (manager) manager->shutdown();
}

// A timeout of 10 seconds gives 13000 ms, or 23000 ms with a redirect. Rounding up keeps the limit
// from falling below the computed time by a fraction of a millisecond.
std::chrono::milliseconds loadWaitLimit(const KRSessionProperties& properties) {
  const double transfers = properties.isRedirectURL() ? 2 : 1;
  const double seconds = properties.timeout() * transfers + 3;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(seconds * 1000)));
}

LoadOutcome loadStream(const StreamKind& kind, const platform::URL& url,
                       const KRSessionProperties& properties, const LoadWait& wait) {
  LoadOutcome outcome;
  outcome.limit = wait.limit.value_or(loadWaitLimit(properties));
  auto observer = std::make_shared<LoadOutcomeObserver>();
  // The clock starts before the load is created, so time spent inside create() counts towards the
  // limit. A steady clock is unaffected by changes of the system time.
  const auto started = std::chrono::steady_clock::now();
  auto waited = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 started);
  };
  outcome.adapter = kind.create(url, properties, observer);
  // Stays null without an adapter. With one, emplace() makes outcome.proxy present even if no URL
  // can be opened, and that presence is what marks the proxy path in the description.
  std::shared_ptr<PlayerRequest> player;
  if (outcome.adapter)
    player = openPlayerURL(*outcome.adapter, properties, outcome.proxy.emplace());
  // The run loop is run in slices of a second so that the caller can show it is still waiting.
  // On the proxy path the player's own request is waited for too, so its answer is known.
  const auto heard = [&] { return observer->heard() && (!player || player->done); };
  // Tested before the first slice: if both answers are already there, or the limit is zero,
  // neither onWaiting nor the run loop is used.
  while (!heard() && waited() < outcome.limit) {
    if (wait.onWaiting) wait.onWaiting(waited(), outcome.limit);
    // The last slice is cut to the time left, so a limit of 2500 ms gives slices of about 1000,
    // 1000 and 500.
    platform::RunLoop::main().runUntil(
        heard, std::min<std::chrono::milliseconds>(kWaitingInterval, outcome.limit - waited()));
  }
  // Depends on the observer alone. If the session answered but the player's request did not, the
  // load still counts as finished and the player's status stays 0.
  outcome.finished = observer->heard();
  outcome.waited = waited();
  observer->moveInto(outcome);
  if (player) {
    outcome.proxy->status = player->status;
    outcome.proxy->bytes = player->bytes;
  }
  return outcome;
}

// Takes a plain integer, so a state without a case here is worded "unknown" and its number still
// shows through labelled().
std::string_view initialisationStateName(std::int64_t state) {
  switch (state) {
    case KRSessionManager::kStateNotInitialised:
      return "not initialised";
    case KRSessionManager::kStateInitialisedWithAnalytics:
      return "initialised with analytics";
    case KRSessionManager::kStateInitialisedWithoutAnalytics:
      return "initialised without analytics";
    case KRSessionManager::kStateLivePauseWithoutPauseURL:
      return "live pause without a pause URL";
    default:
      return "unknown";
  }
}

std::string_view playbackModeName(std::int64_t mode) {
  switch (mode) {
    case kPlaybackModeVoD:
      return "video on demand";
    case kPlaybackModeLive:
      return "live";
    case kPlaybackModeVLive:
      return "start-over";
    case kPlaybackModeLivePause:
      return "live pause";
    default:
      return "unknown";
  }
}

// A null error gives an empty object, so callers need no check of their own.
nlohmann::ordered_json describeError(const platform::ErrorPtr& error, bool forPeople) {
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  if (!error) return result;
  // Leads with the members every failure report of the tool has (ErrorText.h).
  result.update(ErrorReport::fromError(error).json());
  // Reading with [] inserts a null member when the key is missing, so the erase removes either a
  // null name or the one this check has just added.
  if (forPeople && result["name"].is_null()) result.erase("name");
  put(result, "domain", error->domain(), forPeople);
  put(result, "description", textOrNull(error->value(platform::kErrorDescriptionKey).value_or("")),
      forPeople);
  put(result, "extra", textOrNull(error->value(kKlExtraErrorKey).value_or("")), forPeople);
  result["text"] = KLError::errorToString(error);
  return result;
}

static nlohmann::ordered_json describeLoad(const LoadOutcome& outcome, bool forPeople);

// Has no form for people: null and 0 are shown in both modes, since a URL that was not opened or a
// missing answer is itself the news.
nlohmann::ordered_json describeProxy(const ProxyLoad& proxy) {
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  result["playerURL"] = textOrNull(proxy.playerURL);
  result["opened"] = proxy.opened ? nlohmann::ordered_json(*proxy.opened) : nullptr;
  result["playerStatus"] = proxy.status;
  result["playlistBytes"] = proxy.bytes;
  return result;
}

nlohmann::ordered_json describeOutcome(const LoadOutcome& outcome, bool forPeople) {
  nlohmann::ordered_json result = describeLoad(outcome, forPeople);
  // Whatever the outcome, a load through the init proxy says so.
  if (outcome.proxy) result["proxy"] = describeProxy(*outcome.proxy);
  return result;
}

static nlohmann::ordered_json describeLoad(const LoadOutcome& outcome, bool forPeople) {
  nlohmann::ordered_json result = nlohmann::ordered_json::object();
  // Must be tested before the manager, which is also null when nothing was heard; in the other
  // order a load that timed out would be reported as failed.
  if (!outcome.finished) {
    result["outcome"] = "no answer";
    result["waitedMs"] = outcome.waited.count();
    return result;
  }
  if (!outcome.manager) {
    result["outcome"] = "failed";
    result["error"] = describeError(outcome.error, forPeople);
    return result;
  }
  const auto& manager = *outcome.manager;
  result["outcome"] = "initialised";
  result["initialisationState"] =
      labelled(manager.initialisationState(),
               initialisationStateName(manager.initialisationState()), forPeople);
  result["playbackMode"] =
      labelled(manager.playbackMode(), playbackModeName(manager.playbackMode()), forPeople);
  // The session is reached through KLSessionManager. The cast is unchecked, so each manager that
  // gets here has to be of that class. The session itself may be null, hence the tests below.
  const auto& session = static_cast<const KLSessionManager&>(manager).session();
  put(result, "playerUrl", textOrNull(session ? session->playerUrl() : ""), forPeople);
  put(result, "analyticUrl", textOrNull(session ? session->analyticUrl() : ""), forPeople);
  put(result, "pauseUrl", textOrNull(session ? session->pauseUrl() : ""), forPeople);
  std::optional<platform::URL> streamSource;
  if (outcome.stream) streamSource = outcome.stream->streamSource();
  put(result, "streamSource", textOrNull(streamSource ? streamSource->absoluteString() : ""),
      forPeople);
  put(result, "source",
      textOrNull(session && session->source() ? session->source()->absoluteString() : ""),
      forPeople);
  result["isFailover"] = outcome.stream ? outcome.stream->isFailover() : false;
  // The timeline that a VMAP document gave an on-demand or start-over load.
  const auto mode = manager.playbackMode();
  // A live or live-pause load gets neither key in either mode, and streamDuration also needs a
  // stream.
  if (session && (mode == kPlaybackModeVoD || mode == kPlaybackModeVLive)) {
    if (outcome.stream) result["streamDuration"] = outcome.stream->streamDuration();
    result["adBreaks"] = session->adBreakCount();
  }
  return result;
}

}  // namespace kalvora::cli
