// KLVASTParser: turns the VAST document of one ad break into adverts.
//
// A strict, event-driven reader: elements it handles become model objects (adverts, linear and
// non-linear creatives, media files, icons, tracking reports, pricing, custom clicks), elements
// it knows to be harmless are passed over or skipped as whole blocks, and any other element
// stops the document, as does a document whose overlays would hold more references to their
// Creatives' reports than a fixed bound allows. After a complete pass the adverts are
// post-processed (cue times, extensions, error beacons) and appended to the break; after a
// failed pass no advert reaches the break and the adverts read so far send their error beacons.
//
// When the session's properties ask for it (skipUnknownAdElements), an unknown element below the
// root does not stop the document: it is passed by with its whole subtree, text and CDATA
// included, and noted in skippedElements(). An unknown root still stops it, since such a
// document is no VAST document at all, and malformed XML is refused either way.
//
// Text inside CDATA sections is collected like any other character data, since ad servers write
// most URLs that way.
//
// Threads: a parser is used by one thread at a time (the transfer thread of a load or poll). It
// takes no locks and shares nothing with other parsers; error beacons are handed to the
// session's sendErrorReport on that thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "documents/KLSkippedElements.h"
#include "documents/KLVASTElementTable.h"
#include "kalvora/platform/Error.h"
#include "kalvora/platform/URL.h"
#include "platform/Regex.h"
#include "platform/XMLReader.h"

namespace kalvora {

class KLAdBreak;
class KLAdvert;
class KLCreative;
class KLCustomClick;
class KLIcon;
class KLInteractiveUnit;
class KLLinearCreative;
class KLMediaFile;
class KLNonLinearCreative;
class KLPricing;
class KLReport;
class KLSession;
class KLTimelineMarker;

class KLVASTParser : private platform::XMLReaderDelegate {
 public:
  // ignoreList holds regular expressions; a tracking or click URL that one of them finds a
  // match in is dropped. Patterns that do not compile match nothing.
  KLVASTParser(std::shared_ptr<KLSession> session,
               std::optional<std::vector<std::string>> ignoreList);
  ~KLVASTParser() override;
  KLVASTParser(const KLVASTParser&) = delete;
  KLVASTParser& operator=(const KLVASTParser&) = delete;

  // Reads the break's rawVAST. True when the document was read without an XML error (also
  // when it held no advert); false with parserError() set otherwise.
  bool parseDataInBreak(const std::shared_ptr<KLAdBreak>& adBreak);
  // Why the last parseDataInBreak gave false; absent after a success.
  const platform::ErrorPtr& parserError() const { return parserError_; }

  // Whether unknown elements are passed by rather than refused: the session's properties'
  // skipUnknownAdElements when the parser was made.
  bool skipsUnknownElements() const { return skipUnknownElements_; }
  // The unknown elements the last parseDataInBreak passed by, with their positions in rawVAST.
  const KLSkippedElements& skippedElements() const { return skippedElements_; }

  // True for a URL text that is to be dropped: an empty one, or one that an ignore-list
  // pattern matches.
  bool shouldIgnoreEvent(std::string_view url) const;

  const std::shared_ptr<KLSession>& session() const { return session_; }
  const std::optional<std::vector<std::string>>& ignoreList() const { return ignoreList_; }

 private:
  // A text buffer on the stack, by its slot in textPool_.
  struct TextRef {
    std::size_t slot;
  };
  using StackEntry =
      std::variant<TextRef, std::shared_ptr<KLCreative>, std::shared_ptr<KLLinearCreative>,
                   std::shared_ptr<KLNonLinearCreative>, std::shared_ptr<KLMediaFile>,
                   std::shared_ptr<KLInteractiveUnit>, std::shared_ptr<KLIcon>,
                   std::shared_ptr<KLPricing>, std::shared_ptr<KLCustomClick>,
                   std::shared_ptr<KLReport>>;

  // platform::XMLReaderDelegate
  void didStartElement(platform::XMLReader& reader, std::string_view name,
                       const platform::XMLAttributes& attributes) override;
  void didEndElement(platform::XMLReader& reader, std::string_view name) override;
  void foundCharacters(platform::XMLReader& reader, std::string_view text) override;
  void foundCDATA(platform::XMLReader& reader, std::string_view text) override;

  void resetForDocument(double start);

  // Stack helpers. A pop*/top* that does not find the expected entry changes nothing.
  void pushText();
  bool topIsText() const;
  // Pops the top text buffer; the view stays valid until the next pushText.
  std::string_view popText();
  template <typename T>
  std::shared_ptr<T> topAs() const {
    if (stack_.empty()) return nullptr;
    if (auto* entry = std::get_if<std::shared_ptr<T>>(&stack_.back())) return *entry;
    return nullptr;
  }
  template <typename T>
  std::shared_ptr<T> popAs() {
    auto top = topAs<T>();
    if (top) stack_.pop_back();
    return top;
  }
  void popAny();
  // The top entry as a creative of any kind, or null.
  std::shared_ptr<KLCreative> topCreative() const;

  void startAd(const platform::XMLAttributes& attributes);
  // Handlers that can refuse the element return false; the reader is then stopped.
  bool startPricing(const platform::XMLAttributes& attributes);
  void startCustomClick(const platform::XMLAttributes& attributes);
  void startImpression(const platform::XMLAttributes& attributes);
  void startCreative(const platform::XMLAttributes& attributes);
  void startLinear(const platform::XMLAttributes& attributes);
  void startNonLinear(const platform::XMLAttributes& attributes);
  void startIcon(const platform::XMLAttributes& attributes);
  void startMediaFile(const platform::XMLAttributes& attributes);
  bool startTracking(const platform::XMLAttributes& attributes);

  void endAdvertText(KLVASTElement element, std::string_view text);
  void endCreativeText(KLVASTElement element, std::string_view text);
  void endIconText(KLVASTElement element, std::string_view text);
  void endPricing();
  void endCustomClick();
  void endImpression();
  void endLinear();
  // These two give false when the overlays' shared reports exceed their budget.
  bool endNonLinear();
  void endIcon();
  void endMediaFile();
  bool endTracking();
  void endResource(bool html);
  // URL::fromString of a resource text. The adverts of a pod tend to carry the same icon
  // between resources of their own, so the few texts used last are kept with their URLs.
  std::optional<platform::URL> resourceURL(std::string_view text);

  std::shared_ptr<KLSession> session_;
  std::optional<std::vector<std::string>> ignoreList_;
  std::vector<platform::RegexPtr> ignorePatterns_;  // the entries that compiled, in order
  bool isLiveSession_ = false;
  bool isNonLinearSession_ = false;
  bool skipUnknownElements_ = false;

  // While an unknown element is being passed by: how many elements of its subtree are open,
  // itself included. Counting rather than matching its name keeps a nested element of the same
  // name from ending the skip early.
  std::size_t skipDepth_ = 0;
  bool rootSeen_ = false;
  KLSkippedElements skippedElements_;

  std::optional<std::string_view> ignoreBlockStr_;  // the name of the block being skipped
  std::size_t blockDepth_ = 0;                      // its open elements, itself included
  std::vector<StackEntry> stack_;
  // Text buffers are kept and reused across elements, so collecting text allocates only
  // when a text is longer than any before it at the same depth.
  std::vector<std::string> textPool_;
  std::size_t textDepth_ = 0;
  // The slot of the buffer pushed last (characterStr), while it is still on the stack.
  std::optional<std::size_t> characterSlot_;

  std::shared_ptr<KLAdvert> advert_;
  std::vector<std::shared_ptr<KLAdvert>> adverts_;
  double runningOffset_ = 0;
  platform::ErrorPtr parserError_;

  // Progress reports whose offset is a time read before their Linear's duration was known,
  // by Linear, so that closing a Linear touches only its own reports.
  struct PendingProgress {
    std::shared_ptr<KLReport> report;
    double seconds = 0;
  };
  std::unordered_map<std::shared_ptr<KLLinearCreative>, std::vector<PendingProgress>>
      pendingProgress_;

  // Every overlay of a Creative takes its own reference to each of the Creative's reports and,
  // once timed, its own markers holding them, so overlays times reports grow as a product. A
  // document whose product passes kMaxSharedOverlayReports is refused rather than allowed to
  // take memory out of all proportion to its size.
  static constexpr std::size_t kMaxSharedOverlayReports = 1'000'000;
  std::size_t sharedOverlayReports_ = 0;
  // How many overlays share each holding marker: a timed report filed into one later reaches
  // every one of them.
  std::unordered_map<std::shared_ptr<KLTimelineMarker>, std::size_t> holdingMarkerSharers_;
  struct ResourceSlot {
    std::string text;
    std::optional<platform::URL> url;
    std::uint64_t lastUse = 0;  // 0: empty
  };
  std::array<ResourceSlot, 4> resourceSlots_;
  std::uint64_t resourceUses_ = 0;
};

}  // namespace kalvora
