#include "tools/cli/play/RecordingSession.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "kalvora/KRPlayerNotifications.h"
#include "kalvora/KRTimedMetadata.h"
#include "tools/cli/play/PlayScript.h"
#include "tools/cli/play/RecordedAnswer.h"
#include "tools/cli/play/RecordingInterceptor.h"

namespace kalvora::cli {

namespace {

// Seconds as the script reads them: plain decimals, as short as they can be and still read back
// as the same double. Absent for what a script cannot hold (negative, not a number, too large).
std::optional<std::string> secondsText(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0 || seconds > PlayScript::kLongestTime) {
    return std::nullopt;
  }
  char buffer[64];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  if (error != std::errc()) return std::nullopt;
  return std::string(buffer, end);
}

std::string withPosition(std::string action, const std::optional<double>& position) {
  if (position) {
    if (const auto text = secondsText(*position)) action += " " + *text;
  }
  return action;
}

std::string id3Action(const std::shared_ptr<KRTimedMetadata>& metadata) {
  if (!metadata) return "id3 none";
  std::string action = "id3";
  if (!metadata->mediaId().empty()) {
    action += " KMID=" + escapeRecordedText(metadata->mediaId(), true);
  }
  if (metadata->segmentNumber() > 0 && metadata->segmentCount() >= 0) {
    action += " KSEQ=" + std::to_string(metadata->segmentNumber()) + ":" +
              std::to_string(metadata->segmentCount());
  }
  const std::string& type = metadata->type();
  if (type == "S" || type == "M" || type == "E") {
    action += " KTYP=" + type;
  } else if (!type.empty()) {
    // Written escaped byte by byte: the parser takes an escaped type as recorded, not as a typo.
    static constexpr char kHex[] = "0123456789ABCDEF";
    action += " KTYP=";
    for (const char c : type) {
      const auto byte = static_cast<unsigned char>(c);
      action += "\\x";
      action += kHex[byte >> 4];
      action += kHex[byte & 0xf];
    }
  }
  if (metadata->offset() != 0) {
    if (const auto text = secondsText(metadata->offset())) action += " KDUR=" + *text;
  }
  // A tag without a single frame still reached the session as a record, one with all fields
  // empty: KDUR=0 is the one frame that writes nothing else.
  if (action == "id3") action += " KDUR=0";
  return action;
}

bool holdsBlank(std::string_view text) {
  return text.find_first_of(" \t\r\n#") != std::string_view::npos;
}

}  // namespace

RecordingSession::RecordingSession(Header header) : header_(std::move(header)) {}

RecordingSession::~RecordingSession() {
  stopObserving();
  if (interceptor_) platform::URLInterceptorRegistry::unregisterInterceptor(interceptor_);
}

void RecordingSession::captureAnswers(std::shared_ptr<platform::URLInterceptor> upstream) {
  if (interceptor_) return;
  interceptor_ = std::make_shared<RecordingInterceptor>(std::move(upstream));
  platform::URLInterceptorRegistry::registerInterceptor(interceptor_);
}

void RecordingSession::observePlayer(const void* player, std::shared_ptr<const Timeline> timeline) {
  stopObserving();
  timeline_ = std::move(timeline);
  observing_ = true;
  for (const std::string_view name : kKlPlayerNotifications) {
    platform::NotificationCenter::defaultCenter().addObserver(
        this, std::string(name), player,
        [this](const platform::Notification& notification) { add(actionOf(notification)); });
  }
}

void RecordingSession::stopObserving() {
  if (!observing_) return;
  observing_ = false;
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void RecordingSession::hostAction(const PlayAction& action) { add(action.text); }

void RecordingSession::stopped() { add("stop"); }

void RecordingSession::add(std::string action) {
  if (action.empty()) return;
  // To the microsecond: what the session derives from the differences of these times (an
  // advert's start since the live start) then rounds to the millisecond as the run did.
  const double elapsed =
      timeline_ ? platform::durationToSeconds(platform::clock().steadyNow() - timeline_->origin())
                : 0.0;
  const double now = std::max(0.0, std::round(elapsed * 1e6) / 1e6);
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.push_back("at " + secondsText(now).value_or("0") + " " + action);
}

std::string RecordingSession::actionOf(const platform::Notification& notification) {
  const std::string_view name = notification.name;
  if (name == KlPlaybackStartedNotification) return withPosition("start", playheadOf(notification));
  if (name == KlPlaybackResumedNotification) {
    return withPosition("resume", playheadOf(notification));
  }
  if (name == KlPlaybackPausedNotification) return "pause";
  if (name == KlPlaybackStalledNotification) return "stall";
  if (name == KlPlaybackContinuedNotification) return "continue";
  if (name == KlPlaybackErrorNotification) return "error";
  if (name == KlPlaybackEndedNotification) {
    return completedOf(notification).value_or(false) ? "end completed" : "end";
  }
  if (name == KlPlaybackVolumeChangedNotification) {
    return mutedOf(notification).value_or(false) ? "mute" : "unmute";
  }
  if (name == KlTimedMetadataNotification) return id3Action(metadataOf(notification));
  return {};
}

std::string RecordingSession::finish() {
  stopObserving();
  std::vector<RecordedAnswer> answers;
  if (interceptor_) {
    answers = interceptor_->answers();
    platform::URLInterceptorRegistry::unregisterInterceptor(interceptor_);
    interceptor_.reset();
  }
  std::string text =
      "# A run recorded by kalvora play. Replay it with: kalvora play --script FILE\n"
      "# Times are seconds since the session initialised; the service's answers follow the\n"
      "# at lines, each body given by its length in bytes.\n";
  text += "stream " + header_.kind + " " + escapeRecordedText(header_.url) + "\n";
  text += "seed " + std::to_string(header_.seed) + "\n";
  for (const std::string& setting : header_.settings) {
    // A script's set line is one word; a value with blanks cannot be replayed from one.
    text += (holdsBlank(setting) ? "# not replayable, holds a blank: set " : "set ") +
            escapeRecordedText(setting) + "\n";
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const std::string& line : lines_) text += line + "\n";
  }
  if (!answers.empty()) text += "\n";
  for (const RecordedAnswer& answer : answers) text += answer.text();
  return text;
}

}  // namespace kalvora::cli
