#include "documents/KLVMAPParser.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "base/KLParsingUtils.h"
#include "kalvora/KRSessionProperties.h"
#include "kalvora/platform/Date.h"
#include "model/KLAdBreak.h"
#include "session/KLLivePauseSession.h"
#include "session/KLNonLinearSession.h"
#include "session/KLSession.h"

namespace kalvora {

namespace {

constexpr std::array<std::string_view, 9> kIgnoredTags = {
    "vmap:VMAP",           "vmap:AdSource", "vmap:VASTAdData", "vmap:CustomAdData", "vmap:AdTagURI",
    "vmap:TrackingEvents", "vmap:Tracking", "vmap:Extensions", "vmap:Extension",
};

constexpr std::string_view kBreakClose = "</vmap:AdBreak>";
constexpr std::string_view kVASTDataOpen = "<vmap:VASTAdData>";
constexpr std::string_view kVASTDataClose = "</vmap:VASTAdData>";

bool isVASTRoot(std::string_view name) { return name == "vmap:VAST" || name == "VAST"; }

bool isIgnored(std::string_view name) {
  return std::find(kIgnoredTags.begin(), kIgnoredTags.end(), name) != kIgnoredTags.end();
}

// Present and not empty.
std::optional<std::string_view> nonEmpty(const platform::XMLAttributes& attributes,
                                         std::string_view name) {
  auto value = attributes.value(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

bool isSpaceOrLineBreak(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpaceOrLineBreak(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpaceOrLineBreak(text.back())) text.remove_suffix(1);
  return text;
}

// The next occurrence of one pattern at or after a position, remembered so that a scan that
// looked beyond the current piece is not repeated for the pieces after it.
class Occurrence {
 public:
  Occurrence(std::string_view text, std::string_view pattern) : text_(text), pattern_(pattern) {}
  // npos when the pattern does not occur at or after from.
  std::size_t at(std::size_t from) {
    if (!scanned_ || (found_ != std::string_view::npos && found_ < from) ||
        (found_ == std::string_view::npos && from < scannedFrom_)) {
      found_ = text_.find(pattern_, from);
      scannedFrom_ = from;
      scanned_ = true;
    }
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view pattern_;
  std::size_t found_ = std::string_view::npos;
  std::size_t scannedFrom_ = 0;
  bool scanned_ = false;
};

}  // namespace

KLVMAPParser::KLVMAPParser(std::shared_ptr<KLSession> session, std::int64_t playbackMode)
    : session_(std::move(session)), playbackMode_(playbackMode) {
  adBreaks_.reserve(1);
  if (session_ && session_->properties()) {
    skipUnknownElements_ = session_->properties()->skipUnknownAdElements();
  }
}

KLVMAPParser::~KLVMAPParser() = default;

std::span<const std::string_view> KLVMAPParser::ignoredTags() { return kIgnoredTags; }

bool KLVMAPParser::parseVMAPData(std::string_view data) {
  parserError_.reset();
  ignoringBranch_ = false;
  adbreak_.reset();
  adBreaks_.clear();
  droppedBreakCount_ = 0;
  skipDepth_ = 0;
  branchDepth_ = 0;
  rootSeen_ = false;
  skippedRanges_.clear();
  skippedElements_.clear();
  document_ = data;

  bool ok;
  {
    platform::XMLReader reader(data, *this);
    ok = reader.parse();
    if (!ok) parserError_ = reader.parserError();
  }
  document_ = {};
  if (!ok) {
    adBreaks_.clear();
    return false;
  }
  if (!adBreaks_.empty()) {
    const std::size_t given = skippedRanges_.empty()
                                  ? assignInlineVAST(data, adBreaks_)
                                  : assignInlineVAST(withoutSkippedRanges(data), adBreaks_);
    droppedBreakCount_ = adBreaks_.size() - given;
    if (session_) {
      // In one step: appending one at a time copies the list each time, which costs a document
      // of tens of thousands of breaks tens of seconds.
      auto timeline = session_->adBreakArray();
      timeline.insert(timeline.end(), adBreaks_.begin(),
                      adBreaks_.begin() + static_cast<std::ptrdiff_t>(given));
      session_->setAdBreakArray(std::move(timeline));
    }
    adBreaks_.clear();
  }
  return true;
}

std::size_t KLVMAPParser::assignInlineVAST(std::string_view document,
                                           const std::vector<std::shared_ptr<KLAdBreak>>& breaks) {
  // Each break takes the next piece that holds inline VAST; a break without one takes none and
  // leaves the piece to the next break. So the breaks simply pair, in order, with the pieces that
  // hold VAST text, and the document is walked once.
  Occurrence breakClose(document, kBreakClose);
  Occurrence dataOpen(document, kVASTDataOpen);
  Occurrence dataClose(document, kVASTDataClose);

  std::size_t given = 0;
  std::size_t pieceStart = 0;
  bool lastPieceDone = false;
  while (given < breaks.size() && !lastPieceDone) {
    std::size_t pieceEnd = breakClose.at(pieceStart);
    std::size_t next;
    if (pieceEnd == std::string_view::npos) {
      pieceEnd = document.size();
      next = document.size();
      lastPieceDone = true;
    } else {
      next = pieceEnd + kBreakClose.size();
    }
    // Neither tag can straddle a piece's end: their only '<' is their first character, and
    // the separator begins with one.
    const std::size_t open = dataOpen.at(pieceStart);
    if (open != std::string_view::npos && open < pieceEnd) {
      const std::size_t textStart = open + kVASTDataOpen.size();
      const std::size_t close = dataClose.at(textStart);
      if (close != std::string_view::npos && close < pieceEnd) {
        const auto& adBreak = breaks[given++];
        if (adBreak) {
          adBreak->setRawVAST(std::string(trimmed(document.substr(textStart, close - textStart))));
        }
      }
    }
    pieceStart = next;
  }
  return given;
}

void KLVMAPParser::didStartElement(platform::XMLReader& reader, std::string_view name,
                                   const platform::XMLAttributes& attributes) {
  if (ignoringBranch_) {
    ++branchDepth_;
    return;
  }
  if (skipDepth_ > 0) {
    ++skipDepth_;
    return;
  }
  const bool isRoot = !rootSeen_;
  rootSeen_ = true;
  if (isIgnored(name)) return;
  if (isVASTRoot(name)) {
    ignoringBranch_ = true;
    branchDepth_ = 1;
    return;
  }
  std::string reason;
  bool accepted;
  if (name == "kalvora:Stream") {
    accepted = startStream(attributes, reason);
  } else if (name == "vmap:AdBreak") {
    accepted = startAdBreak(attributes, reason);
  } else if (name == "kalvora:AdBreak") {
    accepted = startBreakExtension(attributes, reason);
  } else if (skipUnknownElements_ && !isRoot) {
    beginSkip(reader, name);
    return;
  } else {
    accepted = false;
    reason.append("unexpected element <").append(name).append(">");
  }
  if (!accepted) reader.abortParsing(reason);
}

void KLVMAPParser::didEndElement(platform::XMLReader& reader, std::string_view name) {
  if (ignoringBranch_) {
    // Strict, the first VAST end tag ends the embedded document, and what follows a nested one
    // is refused as VMAP. Lenient, that rest would be passed by and cut out of the text the
    // inline VAST is taken from, so there the document ends with its own end tag.
    --branchDepth_;
    if (skipUnknownElements_ ? branchDepth_ == 0 : isVASTRoot(name)) ignoringBranch_ = false;
    return;
  }
  if (skipDepth_ > 0) {
    if (--skipDepth_ == 0) endSkip(reader);
    return;
  }
  // The break stays current after its end (a later kalvora:AdBreak still sets its end), so a
  // nested break's end must not append the same break a second time.
  if (name == "vmap:AdBreak" && adbreak_ && (adBreaks_.empty() || adBreaks_.back() != adbreak_)) {
    adBreaks_.push_back(adbreak_);
  }
}

bool KLVMAPParser::startAdBreak(const platform::XMLAttributes& attributes, std::string& reason) {
  auto offset = nonEmpty(attributes, "timeOffset");
  if (!offset) {
    KLParsingUtils::logParsingError("vmap:AdBreak", "timeOffset");
    reason = "missing attribute timeOffset on <vmap:AdBreak>";
    return false;
  }
  // Offsets that are not clock times ("start", "#1", "25%") read as 0.
  adbreak_ = std::make_shared<KLAdBreak>();
  adbreak_->setStart(KLParsingUtils::timeStringToSeconds(*offset));
  return true;
}

bool KLVMAPParser::startBreakExtension(const platform::XMLAttributes& attributes,
                                       std::string& reason) {
  auto duration = nonEmpty(attributes, "duration");
  if (!duration) {
    KLParsingUtils::logParsingError("kalvora:AdBreak", "duration");
    reason = "missing attribute duration on <kalvora:AdBreak>";
    return false;
  }
  if (adbreak_) {
    adbreak_->setEnd(adbreak_->start() + KLParsingUtils::timeStringToSeconds(*duration));
  }
  return true;
}

bool KLVMAPParser::startStream(const platform::XMLAttributes& attributes, std::string& reason) {
  auto* nonLinear = dynamic_cast<KLNonLinearSession*>(session_.get());
  const double duration =
      KLParsingUtils::timeStringToSeconds(attributes.value("duration").value_or(""));
  if (duration == 0) {
    KLParsingUtils::logParsingError("kalvora:Stream", "duration");
    reason = "missing or zero duration on <kalvora:Stream>";
    return false;
  }
  if (nonLinear) nonLinear->setDuration(duration);

  if (playbackMode_ == 0 || playbackMode_ == 2) {
    auto domain = nonEmpty(attributes, "urlDomain");
    auto suffix = nonEmpty(attributes, "urlSuffix");
    if (!domain && !suffix) {
      KLParsingUtils::logParsingError("kalvora:Stream", "urlDomain");
      reason = "missing attributes urlDomain and urlSuffix on <kalvora:Stream>";
      return false;
    }
    if (nonLinear) {
      if (domain) nonLinear->setHostnode(std::string(*domain));
      if (suffix) nonLinear->setSuffix(std::string(*suffix));
    }
    return true;
  }

  auto startText = nonEmpty(attributes, "pdtstart");
  auto endText = nonEmpty(attributes, "pdtend");
  if (!startText || !endText) {
    KLParsingUtils::logParsingError("kalvora:Stream", "pdtstart");
    reason = "missing attributes pdtstart or pdtend on <kalvora:Stream>";
    return false;
  }
  auto start = platform::LocalDateFormatter::parse(*startText);
  auto end = platform::LocalDateFormatter::parse(*endText);
  if (auto* livePause = dynamic_cast<KLLivePauseSession*>(session_.get())) {
    livePause->setPdtStart(start);
    livePause->setPdtEnd(end);
    if (!livePause->pdtInitial()) livePause->setPdtInitial(start);
  }
  if (!start || !end) {
    reason = "unreadable window dates on <kalvora:Stream>";
    return false;
  }
  return true;
}

// ---- Passing by unknown elements ----

void KLVMAPParser::beginSkip(platform::XMLReader& reader, std::string_view name) {
  skippedElements_.add(name, reader.lineNumber(), reader.columnNumber());
  skipDepth_ = 1;
  skipStart_ = reader.eventStartOffset();
}

void KLVMAPParser::endSkip(platform::XMLReader& reader) {
  const std::size_t end = std::max(reader.eventEndOffset(), skipStart_);
  // Ranges parted only by white space are merged, so that a run of unknown elements costs one
  // entry: cutting that white space as well changes no break's text.
  if (!skippedRanges_.empty()) {
    auto& last = skippedRanges_.back();
    const std::size_t gapEnd = std::min(skipStart_, document_.size());
    if (last.second <= gapEnd &&
        std::all_of(document_.begin() + static_cast<std::ptrdiff_t>(last.second),
                    document_.begin() + static_cast<std::ptrdiff_t>(gapEnd), isSpaceOrLineBreak)) {
      last.second = end;
      return;
    }
  }
  skippedRanges_.emplace_back(skipStart_, end);
}

std::string KLVMAPParser::withoutSkippedRanges(std::string_view data) const {
  std::string kept;
  kept.reserve(data.size());
  std::size_t from = 0;
  for (const auto& [start, end] : skippedRanges_) {
    if (start < from || end > data.size()) continue;
    kept.append(data.substr(from, start - from));
    from = end;
  }
  kept.append(data.substr(from));
  return kept;
}

}  // namespace kalvora
