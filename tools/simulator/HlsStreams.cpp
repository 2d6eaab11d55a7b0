/*
 * Turns scenarios into playable HLS streams in two phases. setScenario() reads the adverts or the
 * break timeline out of the scenario's own documents and stores an immutable StreamPlan; answer()
 * then looks that plan up and passes the request to playlist() or segment(). For a live plan the
 * order matters: a playlist request starts the session's timeline, and a segment request before it
 * gets 404. One mutex guards the plans, the sessions and the segment cache, but planning and
 * segment generation run outside it, on plans that shared pointers keep alive.
 */
#include "tools/simulator/HlsStreams.h"

#include <algorithm>
#include <set>

#include "tools/simulator/StreamDocuments.h"
#include "tools/simulator/media/TsSegmentWriter.h"

namespace kalvora::simulator {

namespace {

constexpr const char* kSegmentContentType = "video/mp2t";

HlsStreams::Reply notFound(std::string text) {
  return {404, std::move(text) + "\n", "text/plain", false};
}

// The N of "seg-N.ts", or absent for any other name.
std::optional<std::int64_t> segmentNumber(std::string_view name) {
  constexpr std::string_view kPrefix = "seg-";
  constexpr std::string_view kSuffix = ".ts";
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return std::nullopt;
  // The prefix ends in '-' and the suffix starts with '.', so the two cannot overlap and this
  // length cannot wrap below zero; "seg-.ts" gives empty digits.
  const std::string_view digits =
      name.substr(kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size());
  // Twelve digits stay far below the limit of int64_t, so the loop cannot overflow.
  if (digits.empty() || digits.size() > 12) return std::nullopt;
  std::int64_t number = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return number;
}

// Documents are read with neutral values: what the stream needs of them (advert identifiers and
// durations, break offsets) does not depend on the request.
std::string rendered(const ScenarioDocument& document, const std::string& scenario) {
  return document.body.render({"http://127.0.0.1", scenario, "", "127.0.0.1"});
}

// True when the document is empty or its fault swaps or withholds the body, so that its adverts do
// not shape the stream. A fault with just a status or a delay leaves the document in use.
bool replacesDocument(const ScenarioDocument& document) {
  if (document.body.empty()) return true;
  if (!document.fault) return false;
  return document.fault->emptyBody || document.fault->body || document.fault->drop;
}

}  // namespace

HlsStreams::HlsStreams(Clock now)
    : now_(now ? std::move(now) : Clock(std::chrono::steady_clock::now)) {}

std::vector<DocumentAd> HlsStreams::liveAdverts(const Scenario& scenario) {
  std::vector<DocumentAd> ads;
  std::set<std::string> seen;
  for (const ScenarioDocument& document : scenario.analytics) {
    if (replacesDocument(document)) continue;
    const std::string text = rendered(document, scenario.name);
    if (text.find("<vmap:VMAP") != std::string::npos) continue;
    for (DocumentAd& ad : readVASTAds(text)) {
      // insert() reports false for an identifier already seen, so the first advert carrying it
      // stays, in document order.
      if (seen.insert(ad.mediaId).second) ads.push_back(std::move(ad));
    }
  }
  return ads;
}

void HlsStreams::setScenario(const Scenario& scenario) {
  // The plan is built before the lock is taken, so other requests go on while documents are
  // rendered and read.
  std::shared_ptr<const StreamPlan> plan;
  if (scenario.stream) {
    if (scenario.vmap && !replacesDocument(*scenario.vmap)) {
      plan = std::make_shared<const StreamPlan>(StreamPlan::onDemand(
          *scenario.stream, readVMAPTimeline(rendered(*scenario.vmap, scenario.name))));
    } else {
      plan = std::make_shared<const StreamPlan>(
          StreamPlan::live(*scenario.stream, liveAdverts(scenario)));
    }
  }
  std::lock_guard lock(mutex_);
  if (plan) {
    plans_[scenario.name] = std::move(plan);
  } else {
    plans_.erase(scenario.name);
  }
  // The newline marks the end of the name: the prefix of "news" sweeps up its own sessions but not
  // those of "news2". The map's order puts the matching keys side by side.
  const std::string prefix = scenario.name + "\n";
  for (auto entry = sessions_.lower_bound(prefix);
       entry != sessions_.end() && entry->first.starts_with(prefix);) {
    entry = sessions_.erase(entry);
  }
  // segments_ and cacheOrder_ hold the same keys and must lose them together; a key left in the
  // queue alone would later evict a freshly made segment too early.
  std::erase_if(segments_, [&](const auto& entry) { return entry.first.first == scenario.name; });
  std::erase_if(cacheOrder_, [&](const auto& key) { return key.first == scenario.name; });
}

std::shared_ptr<const StreamPlan> HlsStreams::plan(std::string_view scenario) const {
  std::lock_guard lock(mutex_);
  const auto entry = plans_.find(scenario);
  return entry == plans_.end() ? nullptr : entry->second;
}

std::optional<HlsStreams::Reply> HlsStreams::answer(const std::string& scenario,
                                                    std::string_view rest,
                                                    const std::string& session) {
  // Holding this pointer keeps the plan alive to the end of the request, even if setScenario()
  // replaces it meanwhile.
  const std::shared_ptr<const StreamPlan> plan = this->plan(scenario);
  if (!plan) return std::nullopt;
  // The name before ".m3u8" is not looked at, so variants and renditions of a session share one
  // playlist and one timeline.
  if (rest.ends_with(".m3u8")) return playlist(scenario, *plan, session);
  const std::optional<std::int64_t> number = segmentNumber(rest);
  if (!number) return notFound("no such segment: " + std::string(rest));
  return segment(scenario, plan, session, *number);
}

// Time passed on the session's timeline. With `start`, an unknown key begins now and gives 0;
// without it, an unknown key gives no value.
std::optional<std::int64_t> HlsStreams::elapsedMilliseconds(const std::string& key, bool start) {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  auto entry = sessions_.find(key);
  if (entry == sessions_.end()) {
    if (!start) return std::nullopt;
    // Sessions are kept per id; a client that invents ids cannot grow them without bound.
    if (sessions_.size() >= kMaxSessions) sessions_.clear();
    entry = sessions_.emplace(key, now).first;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - entry->second).count();
}

HlsStreams::Reply HlsStreams::playlist(const std::string& scenario, const StreamPlan& plan,
                                       const std::string& session) {
  Reply reply;
  reply.contentType = kPlaylistContentType;
  reply.playlist = true;
  if (!plan.isLive()) {
    reply.body = plan.onDemandPlaylist(session);
    return reply;
  }
  const std::int64_t elapsed = elapsedMilliseconds(scenario + "\n" + session, true).value_or(0);
  reply.body = plan.livePlaylist(plan.liveEdge(elapsed), session);
  return reply;
}

HlsStreams::Reply HlsStreams::segment(const std::string& scenario,
                                      const std::shared_ptr<const StreamPlan>& plan,
                                      const std::string& session, std::int64_t sequence) {
  const std::optional<PlannedSegment> planned = plan->segment(sequence);
  if (!planned) return notFound("no segment " + std::to_string(sequence) + " in this stream");
  if (plan->isLive()) {
    const auto elapsed = elapsedMilliseconds(scenario + "\n" + session, false);
    if (!elapsed) return notFound("no live stream for this session: its playlist comes first");
    // The edge itself is served: with a live edge of 7, segment 7 is answered and segment 8 is
    // refused.
    if (sequence > plan->liveEdge(*elapsed)) {
      return notFound("segment " + std::to_string(sequence) + " has not begun yet");
    }
  }
  const auto key = std::make_pair(scenario, sequence);
  {
    std::lock_guard lock(mutex_);
    if (const auto cached = segments_.find(key); cached != segments_.end()) {
      return {200, *cached->second, kSegmentContentType, false};
    }
  }
  // Made outside the lock: two requests for the same new segment both make it, with the same
  // bytes, rather than every other request waiting for one.
  std::string error;
  auto bytes = std::make_shared<const std::string>(makeTsSegment(planned->spec(), &error));
  // A failure returns before the cache is touched, so the next request for this segment tries
  // again.
  if (bytes->empty()) return {500, "the segment could not be made: " + error + "\n", "text/plain"};
  std::lock_guard lock(mutex_);
  // A scenario replaced meanwhile has another plan: its cache must not get this one's segment.
  const auto current = plans_.find(scenario);
  // emplace() inserts nothing when a parallel request stored the same segment first; skipping the
  // push then keeps each key in the queue once.
  if (current != plans_.end() && current->second == plan && segments_.emplace(key, bytes).second) {
    cacheOrder_.push_back(key);
    // Eviction goes by age, not by last use: the 513th segment pushes out the first. Replies carry
    // their own copy of the bytes, so none is affected.
    if (cacheOrder_.size() > kMaxCachedSegments) {
      segments_.erase(cacheOrder_.front());
      cacheOrder_.pop_front();
    }
  }
  return {200, *bytes, kSegmentContentType, false};
}

}  // namespace kalvora::simulator
