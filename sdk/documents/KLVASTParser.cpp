/*
 * Drives one pass over a break's VAST text: parseDataInBreak resets the state, runs the XML
 * reader, and hands the adverts to the post-processor. The reader calls back for each start tag,
 * text and end tag. A start tag pushes a model object, a text buffer or both; text goes into the
 * newest buffer; the end tag pops them again and attaches the result to the entry below or to the
 * current advert. Two depth counters take precedence over this dispatch while a block or an
 * unknown element is being passed by. The stack and the counters belong to one document, so
 * documents must be read one after another.
 */
#include "documents/KLVASTParser.h"

#include <utility>

#include "base/KLError.h"
#include "documents/KLVASTPostProcessor.h"
#include "kalvora/KRError.h"
#include "kalvora/KRSessionProperties.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "model/KLCreative.h"
#include "model/KLCustomClick.h"
#include "model/KLIcon.h"
#include "model/KLInteractiveUnit.h"
#include "model/KLLinearCreative.h"
#include "model/KLMediaFile.h"
#include "model/KLNonLinearCreative.h"
#include "model/KLPricing.h"
#include "model/KLReport.h"
#include "session/KLLiveSession.h"
#include "session/KLNonLinearSession.h"
#include "session/KLSession.h"

// Lifecycle, the working stack and event dispatch of the parser; the handlers of the single
// elements are in KLVASTParserElements.cpp.

namespace kalvora {

namespace {
using E = KLVASTElement;
constexpr std::string_view kTooManySharedReports = "too many tracking events shared by overlays";
}  // namespace

KLVASTParser::KLVASTParser(std::shared_ptr<KLSession> session,
                           std::optional<std::vector<std::string>> ignoreList)
    : session_(std::move(session)), ignoreList_(std::move(ignoreList)) {
  if (ignoreList_) {
    ignorePatterns_.reserve(ignoreList_->size());
    for (const auto& pattern : *ignoreList_) {
      // A pattern the host got wrong must not stop parsing; it simply never matches.
      if (auto regex = platform::Regex::compile(pattern))
        ignorePatterns_.push_back(std::move(regex));
    }
  }
  // Both casts give null, and so false, when there is no session.
  isLiveSession_ = dynamic_cast<const KLLiveSession*>(session_.get()) != nullptr;
  isNonLinearSession_ = dynamic_cast<const KLNonLinearSession*>(session_.get()) != nullptr;
  if (session_ && session_->properties()) {
    // Read once here, so a later change of the properties does not affect this parser.
    skipUnknownElements_ = session_->properties()->skipUnknownAdElements();
  }
  stack_.reserve(10);
}

KLVASTParser::~KLVASTParser() = default;

bool KLVASTParser::shouldIgnoreEvent(std::string_view url) const {
  // An empty text counts as ignored even without an ignore list, so a handler that calls this
  // needs no separate check for a missing URL.
  if (url.empty()) return true;
  for (const auto& regex : ignorePatterns_) {
    if (regex->matches(url)) return true;
  }
  return false;
}

// textPool_ and the resource slots keep their contents from document to document. Old text cannot
// show through, because pushText clears a buffer before it is used again.
void KLVASTParser::resetForDocument(double start) {
  parserError_.reset();
  stack_.clear();
  textDepth_ = 0;
  characterSlot_.reset();
  adverts_.clear();
  adverts_.reserve(3);
  runningOffset_ = start;
  // A document that stopped inside an advert or a skipped block must not leak either into the
  // next document read by the same parser.
  advert_.reset();
  ignoreBlockStr_.reset();
  blockDepth_ = 0;
  pendingProgress_.clear();
  sharedOverlayReports_ = 0;
  holdingMarkerSharers_.clear();
  skipDepth_ = 0;
  rootSeen_ = false;
  skippedElements_.clear();
}

bool KLVASTParser::parseDataInBreak(const std::shared_ptr<KLAdBreak>& adBreak) {
  if (!adBreak || !adBreak->rawVAST()) {
    // resetForDocument is not reached on this path, so the list is cleared here; otherwise it
    // would still describe the document read before.
    skippedElements_.clear();
    parserError_ = KLError::errorFromCode(KRErrorNoVASTData, std::nullopt, std::nullopt);
    return false;
  }
  const std::string& raw = *adBreak->rawVAST();
  resetForDocument(adBreak->start());

  bool ok;
  {
    platform::XMLReader reader(raw, *this);
    ok = reader.parse();
    if (!ok) parserError_ = reader.parserError();
  }
  // A stopped document leaves entries open. Clearing the stack and both maps lets go of creatives,
  // reports and markers that they would keep alive until the next document. skippedElements_ is
  // left for the caller to read.
  stack_.clear();
  textDepth_ = 0;
  characterSlot_.reset();
  pendingProgress_.clear();
  holdingMarkerSharers_.clear();

  KLVASTPostProcessor post(session_, isLiveSession_);
  if (!ok) {
    // adverts_ holds the adverts whose Ad element was closed. One that was still open when the
    // reader stopped is in advert_ and sends nothing here.
    post.sendFailedDocumentBeacons(adverts_);
    adverts_.clear();
    return false;
  }
  post.completeDocument(adBreak, raw, adverts_);
  return true;
}

// ---- Stack helpers ----

void KLVASTParser::pushText() {
  // textDepth_ is both the number of buffers in use and the slot of the next one. The pool grows
  // by one string when a text is nested deeper than any before it.
  if (textPool_.size() <= textDepth_) textPool_.emplace_back();
  textPool_[textDepth_].clear();
  characterSlot_ = textDepth_;
  stack_.emplace_back(TextRef{textDepth_});
  ++textDepth_;
}

bool KLVASTParser::topIsText() const {
  return !stack_.empty() && std::holds_alternative<TextRef>(stack_.back());
}

// The top must be a text buffer, so callers check topIsText first. Once the buffer pushed last is
// popped, no slot collects text until the next pushText: in an Error holding "a", a Description
// and then "c", the "c" is dropped and the Error reads "a".
std::string_view KLVASTParser::popText() {
  const std::size_t slot = std::get<TextRef>(stack_.back()).slot;
  stack_.pop_back();
  textDepth_ = slot;
  if (characterSlot_ == slot) characterSlot_.reset();
  return textPool_[slot];
}

void KLVASTParser::popAny() {
  if (stack_.empty()) return;
  // A text entry has to go through popText, or textDepth_ would no longer match the buffers on the
  // stack.
  if (topIsText()) {
    popText();
  } else {
    stack_.pop_back();
  }
}

// A stack entry is found only under the exact type it was pushed as, so a linear creative does not
// answer to KLCreative and each kind is tried in turn.
std::shared_ptr<KLCreative> KLVASTParser::topCreative() const {
  if (auto c = topAs<KLCreative>()) return c;
  if (auto c = topAs<KLLinearCreative>()) return c;
  if (auto c = topAs<KLNonLinearCreative>()) return c;
  return nullptr;
}

// ---- Events ----

void KLVASTParser::didStartElement(platform::XMLReader& reader, std::string_view name,
                                   const platform::XMLAttributes& attributes) {
  // At most one of the two skip modes is active, since each begins only when neither is. Inside
  // them tags are counted without looking up their names.
  if (ignoreBlockStr_) {
    ++blockDepth_;
    return;
  }
  if (skipDepth_ > 0) {
    ++skipDepth_;
    return;
  }
  // Settled before the lookup so that an ignored root such as VAST counts as the root too; unknown
  // elements below it can then be passed by.
  const bool isRoot = !rootSeen_;
  rootSeen_ = true;
  const KLVASTElement element = KLVASTElementTable::lookup(name);
  bool accepted = true;
  switch (element) {
    case E::kIgnored:
      return;
    case E::kBlock:
      // Remember the table's own copy of the name, which outlives every document.
      for (std::string_view block : KLVASTElementTable::ignoreBlockTags()) {
        if (block == name) ignoreBlockStr_ = block;
      }
      blockDepth_ = 1;
      return;
    case E::kUnknown:
      if (skipUnknownElements_ && !isRoot) {
        skippedElements_.add(name, reader.lineNumber(), reader.columnNumber());
        // The element's own end tag brings this back to 0. An unknown element holding one child
        // runs through 1, 2, 1, 0.
        skipDepth_ = 1;
        return;
      }
      accepted = false;
      break;
    case E::kAd:
      startAd(attributes);
      break;
    case E::kDescription:
    case E::kError:
    case E::kAdSystem:
    case E::kAdTitle:
    case E::kSurvey:
    case E::kAdvertiser:
    case E::kDuration:
    case E::kClickThrough:
    case E::kClickTracking:
    case E::kAdParameters:
    case E::kNonLinearClickThrough:
    case E::kNonLinearClickTracking:
    case E::kIconClickThrough:
    case E::kIconViewTracking:
    case E::kIconClickTracking:
      // These elements differ only at their end tag, where the name decides what becomes of the
      // text.
      pushText();
      break;
    case E::kPricing:
      accepted = startPricing(attributes);
      break;
    case E::kCustomClick:
      startCustomClick(attributes);
      break;
    case E::kImpression:
      startImpression(attributes);
      break;
    case E::kCreative:
      startCreative(attributes);
      break;
    case E::kLinear:
      startLinear(attributes);
      break;
    case E::kNonLinear:
      startNonLinear(attributes);
      break;
    case E::kIcon:
      startIcon(attributes);
      break;
    case E::kMediaFile:
      startMediaFile(attributes);
      break;
    case E::kTracking:
      accepted = startTracking(attributes);
      break;
    case E::kStaticResource:
      // The overlay must be looked up before pushText, which would cover it on the stack. Inside
      // an Icon the top is no overlay and creativeType is not used.
      if (auto nonLinear = topAs<KLNonLinearCreative>()) {
        auto type = attributes.value("creativeType");
        nonLinear->setMimeType(type ? std::optional<std::string>(*type) : std::nullopt);
      }
      pushText();
      break;
    case E::kIFrameResource:
      if (auto nonLinear = topAs<KLNonLinearCreative>()) nonLinear->setMimeType("doc/iframe");
      pushText();
      break;
    case E::kHTMLResource:
      if (auto nonLinear = topAs<KLNonLinearCreative>()) nonLinear->setMimeType("text/html");
      pushText();
      break;
  }
  // A refused element has pushed nothing, since startPricing and startTracking check their
  // attributes first.
  if (!accepted) {
    // Say which element stopped the document: QA reads these errors to see why an ad server's
    // answer was refused.
    std::string reason =
        element == E::kUnknown ? "unexpected element <" : "invalid attributes on <";
    reason.append(name).append(">");
    reader.abortParsing(reason);
  }
}

void KLVASTParser::didEndElement(platform::XMLReader& reader, std::string_view name) {
  if (ignoreBlockStr_) {
    // The block ends with its own end tag, not with that of an element of the same name inside
    // it: free-form extension content may well hold one, and what follows it is still content.
    if (--blockDepth_ == 0) {
      ignoreBlockStr_.reset();
      // The creative that held the companions goes with them.
      if (name == "CompanionAds") popAny();
    }
    return;
  }
  if (skipDepth_ > 0) {
    --skipDepth_;
    return;
  }
  const KLVASTElement element = KLVASTElementTable::lookup(name);
  switch (element) {
    case E::kUnknown:
    case E::kIgnored:
    case E::kBlock:
      return;
    case E::kAd:
      if (advert_) adverts_.push_back(std::move(advert_));
      advert_.reset();
      return;
    case E::kDescription:
    case E::kError:
    case E::kAdSystem:
    case E::kAdTitle:
    case E::kSurvey:
    case E::kAdvertiser:
      // popText runs before the handler's body, so the handler finds the owner of the text on top
      // of the stack.
      if (topIsText()) endAdvertText(element, popText());
      return;
    case E::kDuration:
    case E::kClickThrough:
    case E::kClickTracking:
    case E::kAdParameters:
    case E::kNonLinearClickThrough:
    case E::kNonLinearClickTracking:
      if (topIsText()) endCreativeText(element, popText());
      return;
    case E::kIconClickThrough:
    case E::kIconViewTracking:
    case E::kIconClickTracking:
      if (topIsText()) endIconText(element, popText());
      return;
    case E::kPricing:
      endPricing();
      return;
    case E::kCustomClick:
      endCustomClick();
      return;
    case E::kImpression:
      endImpression();
      return;
    case E::kCreative:
      // After a CompanionAds block the Creative may be gone already. If it was the only entry, the
      // stack is empty here and popAny does nothing.
      popAny();
      return;
    case E::kLinear:
      endLinear();
      return;
    case E::kNonLinear:
      // False means that the budget for shared reports is spent, which stops the document like an
      // XML error.
      if (!endNonLinear()) reader.abortParsing(kTooManySharedReports);
      return;
    case E::kIcon:
      endIcon();
      return;
    case E::kMediaFile:
      endMediaFile();
      return;
    case E::kTracking:
      if (!endTracking()) reader.abortParsing(kTooManySharedReports);
      return;
    case E::kStaticResource:
    case E::kIFrameResource:
      endResource(false);
      return;
    case E::kHTMLResource:
      endResource(true);
      return;
  }
}

void KLVASTParser::foundCharacters(platform::XMLReader& /*reader*/, std::string_view text) {
  // Text of a subtree being passed by belongs to none of the elements read.
  if (text.empty() || skipDepth_ > 0 || !characterSlot_ || !topIsText()) return;
  // One text can arrive in several calls, for example as plain characters followed by a CDATA
  // section, so the pieces are joined here and read only at the end tag.
  textPool_[*characterSlot_].append(text);
}

// CDATA text counts exactly like character data: ad servers put URLs in CDATA sections.
void KLVASTParser::foundCDATA(platform::XMLReader& reader, std::string_view text) {
  foundCharacters(reader, text);
}

}  // namespace kalvora
