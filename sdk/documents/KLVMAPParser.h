// KLVMAPParser: reads the ad timeline of an on-demand, start-over or live-pause stream.
//
// The service sends a VMAP document in which every ad break carries its VAST document inline,
// plus two elements of its own: kalvora:Stream (stream duration, and either the playback URL's
// host and suffix or the window dates) and kalvora:AdBreak (break duration). The parser sets
// the stream values on the session, makes one KLAdBreak per vmap:AdBreak with its start, end
// and inline VAST text, and appends the breaks that have VAST text to the session's break list.
// It does not read the VAST documents: the XML pass skips them and their text is cut out of the
// document afterwards, in one pass over it.
//
// The parser is strict: an element outside its table stops the document, and the error names
// the element with its line and column. After a refused document no break reaches the session;
// stream values set before the stop stay set (callers that must not see them parse into a
// scratch session).
//
// When the session's properties ask for it (skipUnknownAdElements), an unknown element below the
// root is passed by with its whole subtree instead and noted in skippedElements(); the text of
// those subtrees is also left out when the inline VAST texts are cut, so that a break or VAST
// text inside one cannot be mistaken for a break's own. An unknown root still stops the
// document, and malformed XML is refused either way.
//
// Threads: one parser per document, used by one thread (the transfer thread of a load or poll,
// or the tool's). It takes no locks, so the session it fills must not be in use elsewhere.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "documents/KLSkippedElements.h"
#include "kalvora/platform/Error.h"
#include "platform/XMLReader.h"

namespace kalvora {

class KLAdBreak;
class KLSession;

class KLVMAPParser : private platform::XMLReaderDelegate {
 public:
  // playbackMode: 0 on demand and 2 start-over read the URL host and suffix; any other mode
  // reads the window dates.
  KLVMAPParser(std::shared_ptr<KLSession> session, std::int64_t playbackMode);
  ~KLVMAPParser() override;
  KLVMAPParser(const KLVMAPParser&) = delete;
  KLVMAPParser& operator=(const KLVMAPParser&) = delete;

  // True when the document was read to its end; the breaks with VAST text are then appended to
  // the session in document order. False with parserError() set otherwise.
  bool parseVMAPData(std::string_view data);
  // Why the last parseVMAPData gave false; absent after a success.
  const platform::ErrorPtr& parserError() const { return parserError_; }

  // Breaks read by the last parse that had no inline VAST text and so were left out.
  std::size_t droppedBreakCount() const { return droppedBreakCount_; }

  // Whether unknown elements are passed by rather than refused: the session's properties'
  // skipUnknownAdElements when the parser was made.
  bool skipsUnknownElements() const { return skipUnknownElements_; }
  // The unknown elements the last parseVMAPData passed by (up to the stop, when it failed).
  const KLSkippedElements& skippedElements() const { return skippedElements_; }

  const std::shared_ptr<KLSession>& session() const { return session_; }
  std::int64_t playbackMode() const { return playbackMode_; }

  // The elements passed over (their children are still read), in their documented order.
  static std::span<const std::string_view> ignoredTags();

  // Gives each break, in order, the inline VAST text of the next piece of the document (pieces
  // end at each "</vmap:AdBreak>") that holds "<vmap:VASTAdData>" and then
  // "</vmap:VASTAdData>", trimmed of white space. A break left without a piece gets no text.
  // Returns how many breaks received text; they are the first ones.
  static std::size_t assignInlineVAST(std::string_view document,
                                      const std::vector<std::shared_ptr<KLAdBreak>>& breaks);

 private:
  // platform::XMLReaderDelegate
  void didStartElement(platform::XMLReader& reader, std::string_view name,
                       const platform::XMLAttributes& attributes) override;
  void didEndElement(platform::XMLReader& reader, std::string_view name) override;

  // These give false when the element must stop the document; reason then says why.
  bool startStream(const platform::XMLAttributes& attributes, std::string& reason);
  bool startAdBreak(const platform::XMLAttributes& attributes, std::string& reason);
  bool startBreakExtension(const platform::XMLAttributes& attributes, std::string& reason);

  std::shared_ptr<KLSession> session_;
  std::int64_t playbackMode_;
  bool ignoringBranch_ = false;
  std::shared_ptr<KLAdBreak> adbreak_;
  std::vector<std::shared_ptr<KLAdBreak>> adBreaks_;
  std::size_t droppedBreakCount_ = 0;
  platform::ErrorPtr parserError_;

  // Passing by unknown elements (skipUnknownAdElements).
  void beginSkip(platform::XMLReader& reader, std::string_view name);
  void endSkip(platform::XMLReader& reader);
  // The document without the byte ranges of the skipped subtrees.
  std::string withoutSkippedRanges(std::string_view data) const;

  bool skipUnknownElements_ = false;
  // Open elements of the subtree being passed by, itself included; 0 when none is.
  std::size_t skipDepth_ = 0;
  // Open elements of the embedded VAST document being skipped, itself included.
  std::size_t branchDepth_ = 0;
  bool rootSeen_ = false;
  std::size_t skipStart_ = 0;
  // Byte ranges [start, end) of the skipped subtrees, in order; touching ones are merged.
  std::vector<std::pair<std::size_t, std::size_t>> skippedRanges_;
  std::string_view document_;
  KLSkippedElements skippedElements_;
};

}  // namespace kalvora
