/*
 * Turns observer callbacks, poll records, sent beacons and the runner's own reports into JSON
 * fields and hands them to the shared Timeline, which stamps and orders them. Observer operations
 * meet in callback(), which puts the operation's name first; the other sources write their own
 * kinds directly. The poll and beacon hooks are process-wide, so install() and uninstall() bracket
 * the time in which those two kinds are heard. The recorder has to be owned by a shared_ptr before
 * install(), or the hooks get an empty weak pointer and record nothing.
 */
#include "tools/cli/play/TimelineRecorder.h"

#include "kalvora/KRAdBreak.h"
#include "kalvora/KRAdvert.h"
#include "kalvora/KRIndustryIcon.h"
#include "kalvora/KRLinearCreative.h"
#include "kalvora/KRNonLinearCreative.h"
#include "loading/KLPollMonitor.h"
#include "model/KLReport.h"
#include "reporting/KLReportsManager.h"
#include "tools/cli/play/PlayDescriptions.h"
#include "tools/cli/play/PlayScript.h"

namespace kalvora::cli {

namespace {

using Json = nlohmann::ordered_json;

// There is no default case, so a compiler can warn about an enumerator left out; the last return
// covers values outside the enumeration.
const char* pollKindText(KLPollRecord::Kind kind) {
  switch (kind) {
    case KLPollRecord::Kind::VAST:
      return "VAST";
    case KLPollRecord::Kind::VMAP:
      return "VMAP";
    case KLPollRecord::Kind::LivePause:
      return "pause";
  }
  return "unknown";
}

const char* pollOutcomeText(KLPollRecord::Outcome outcome) {
  switch (outcome) {
    case KLPollRecord::Outcome::Parsed:
      return "parsed";
    case KLPollRecord::Outcome::Empty:
      return "empty";
    case KLPollRecord::Outcome::Failed:
      return "failed";
  }
  return "unknown";
}

Json positionFields(double position) {
  Json fields;
  fields["position"] = roundedSeconds(position);
  return fields;
}

}  // namespace

TimelineRecorder::TimelineRecorder(std::shared_ptr<Timeline> timeline)
    : timeline_(std::move(timeline)) {}

// Clears the hooks if they are still installed. By now the weak pointers have expired, so a hook
// that fires during destruction finds no recorder.
TimelineRecorder::~TimelineRecorder() { uninstall(); }

void TimelineRecorder::install() {
  if (installed_) return;
  installed_ = true;
  // A shared_ptr captured here would let the process-wide hooks keep the recorder alive, and its
  // destructor could not clear them.
  std::weak_ptr<TimelineRecorder> weak = weak_from_this();
  KLPollMonitor::setListener([weak](const KLPollRecord& record) {
    // The locked pointer also keeps the recorder alive until the record is written.
    if (auto self = weak.lock()) self->recordPoll(record);
  });
  KLReportsManager::sharedReportsManager().setSendObserver(
      [weak](const std::shared_ptr<KLReport>& report, const std::string& url) {
        if (auto self = weak.lock()) self->recordBeacon(report, url);
      });
}

void TimelineRecorder::uninstall() {
  // The hooks are cleared below without asking whose they are. This test keeps a recorder that was
  // never installed from removing those of another.
  if (!installed_) return;
  installed_ = false;
  KLPollMonitor::setListener({});
  KLReportsManager::sharedReportsManager().setSendObserver({});
}

void TimelineRecorder::recordAction(const PlayAction& action, Json extra) {
  Json fields;
  fields["line"] = action.line;
  fields["action"] = action.text;
  // The default for extra is a null value, not an object, and adds nothing. A key that is already
  // present, such as "line", would have its value replaced.
  if (extra.is_object()) {
    for (const auto& [key, value] : extra.items()) fields[key] = value;
  }
  timeline_->add("action", fields);
}

void TimelineRecorder::recordError(const std::string& call, std::optional<std::int64_t> code,
                                   const std::string& message) {
  Json fields;
  fields["call"] = call;
  // The key is written even without a code, as null, whereas an empty message leaves its key out.
  fields["code"] = code ? Json(*code) : Json();
  if (!message.empty()) fields["message"] = message;
  timeline_->add("error", fields);
}

// The answer may be any JSON value. Fields from extra follow it and appear after the arrow in the
// text form.
void TimelineRecorder::recordPolicy(const PlayAction& action, const std::string& question,
                                    Json answer, Json extra) {
  Json fields;
  fields["line"] = action.line;
  fields["question"] = question;
  fields["answer"] = std::move(answer);
  if (extra.is_object()) {
    for (auto& [key, value] : extra.items()) fields[key] = value;
  }
  timeline_->add("policy", fields);
}

// An absent retry or error code is stored as null, so poll entries share one set of keys; in text
// the missing retry reads "retry=-" and the error is left out.
void TimelineRecorder::recordPoll(const KLPollRecord& record) {
  Json fields;
  fields["poll"] = pollKindText(record.kind);
  fields["url"] = record.url;
  fields["status"] = record.status;
  fields["outcome"] = pollOutcomeText(record.outcome);
  fields["added"] = record.added;
  fields["retry"] = record.retry ? Json(*record.retry) : Json();
  fields["errorCode"] = record.errorCode ? Json(*record.errorCode) : Json();
  timeline_->add("poll", fields);
}

// Runs on the sending thread, so it touches nothing of the recorder but timeline_, whose add()
// does its own locking. A null report still leaves an entry, with type "unknown" and an empty
// advert.
void TimelineRecorder::recordBeacon(const std::shared_ptr<KLReport>& report,
                                    const std::string& url) {
  Json fields;
  fields["url"] = url;
  fields["type"] = report ? reportTypeText(report->type()) : "unknown";
  fields["advert"] = report ? report->identifier() : "";
  timeline_->add("beacon", fields);
}

// The name goes in first so that it leads the entry; the text form relies on the "name" key to
// print it ahead of the other fields.
void TimelineRecorder::callback(const char* name, Json fields) {
  Json entry;
  entry["name"] = name;
  for (const auto& [key, value] : fields.items()) entry[key] = value;
  timeline_->add("callback", entry);
}

void TimelineRecorder::contentDidStart(double position) {
  callback("contentDidStart", positionFields(position));
}
void TimelineRecorder::contentDidPause(double position) {
  callback("contentDidPause", positionFields(position));
}
void TimelineRecorder::contentDidResume(double position) {
  callback("contentDidResume", positionFields(position));
}
void TimelineRecorder::contentDidEnd(double position) {
  callback("contentDidEnd", positionFields(position));
}

void TimelineRecorder::trackingEventDidOccur(std::int64_t eventType,
                                             std::shared_ptr<KRAdvert> advert) {
  Json fields;
  fields["event"] = describeTrackingEvent(eventType);
  fields["advert"] = describeAdvert(advert);
  callback("trackingEventDidOccur", std::move(fields));
}

// Shares its callback name with the advert overload. A reader tells the two apart by the key:
// "nonlinear" here, "advert" there.
void TimelineRecorder::trackingEventDidOccur(std::int64_t eventType,
                                             std::shared_ptr<KRNonLinearCreative> creative) {
  Json fields;
  fields["event"] = describeTrackingEvent(eventType);
  fields["nonlinear"] = creative ? Json(creative->nonlinearIdentifier()) : Json();
  callback("trackingEventDidOccur", std::move(fields));
}

void TimelineRecorder::advertBreakDidStart(std::shared_ptr<KRAdBreak> adBreak) {
  Json fields;
  fields["adBreak"] = describeAdBreak(adBreak);
  callback("advertBreakDidStart", std::move(fields));
}

void TimelineRecorder::advertBreakDidEnd(std::shared_ptr<KRAdBreak> adBreak) {
  Json fields;
  fields["adBreak"] = describeAdBreak(adBreak);
  callback("advertBreakDidEnd", std::move(fields));
}

std::optional<std::vector<std::string>> TimelineRecorder::advertDidStart(
    std::shared_ptr<KRAdvert> advert) {
  Json fields;
  fields["advert"] = describeAdvert(advert);
  callback("advertDidStart", std::move(fields));
  // The recorder only listens, so it hands back no list.
  return std::nullopt;
}

void TimelineRecorder::advertDidEnd(std::shared_ptr<KRAdvert> advert) {
  Json fields;
  fields["advert"] = describeAdvert(advert);
  callback("advertDidEnd", std::move(fields));
}

// A null creative is recorded as null instead of being skipped, so the entry still shows that the
// callback came.
void TimelineRecorder::linearClickThroughDidOccur(std::shared_ptr<KRLinearCreative> creative) {
  Json fields;
  fields["linear"] = creative ? Json(creative->linearIdentifier()) : Json();
  callback("linearClickThroughDidOccur", std::move(fields));
}

void TimelineRecorder::nonlinearClickThroughDidOccur(
    std::shared_ptr<KRNonLinearCreative> creative) {
  Json fields;
  fields["nonlinear"] = creative ? Json(creative->nonlinearIdentifier()) : Json();
  callback("nonlinearClickThroughDidOccur", std::move(fields));
}

void TimelineRecorder::iconClickThroughDidOccur(std::shared_ptr<KRIndustryIcon> icon) {
  Json fields;
  fields["icon"] = icon ? Json(icon->iconIdentifier()) : Json();
  callback("iconClickThroughDidOccur", std::move(fields));
}

void TimelineRecorder::iconViewDidOccur(std::shared_ptr<KRIndustryIcon> icon) {
  Json fields;
  // With a null icon the text line reads "icon=-".
  fields["icon"] = icon ? Json(icon->iconIdentifier()) : Json();
  callback("iconViewDidOccur", std::move(fields));
}

// Documents are shown by size: their text is the simulator's (or service's) own and would
// swamp the timeline.
void TimelineRecorder::vastPayloadReceived(const std::string& payload) {
  Json fields;
  // size() counts bytes, not characters: an accented letter that takes two bytes in UTF-8 adds
  // two.
  fields["bytes"] = payload.size();
  callback("vastPayloadReceived", std::move(fields));
}

void TimelineRecorder::timelineUpdateReceived(const std::string& payload) {
  Json fields;
  fields["bytes"] = payload.size();
  callback("timelineUpdateReceived", std::move(fields));
}

}  // namespace kalvora::cli
