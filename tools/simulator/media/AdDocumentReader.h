// AdDocumentReader: reads what the generated streams need out of the simulator's own VAST and
// VMAP documents: each advert's media identifier and length, each break's offset and length, and
// the stream's duration.
//
// A deliberately small reader, independent of the library's parsers, so that the stream the
// simulator plays is made from the documents as written and not from what the code under test
// makes of them. It reads the elements the way the library does (the media identifier after the
// last "_KL_" of the Ad id, clock times HH:MM:SS[.mmm], other offsets as 0) and skips what it does
// not understand. Pure functions, safe from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::simulator {

struct DocumentAd {
  std::string id;                 // the Ad element's id attribute, as written
  std::string mediaId;            // what the live session matches with the tags' KMID
  std::int64_t milliseconds = 0;  // the linear creative's duration
};

struct DocumentBreak {
  std::int64_t offsetMilliseconds = 0;  // vmap:AdBreak timeOffset
  std::int64_t milliseconds = 0;        // kalvora:AdBreak duration
  std::vector<DocumentAd> ads;          // of its inline VAST
};

struct DocumentTimeline {
  std::int64_t milliseconds = 0;  // kalvora:Stream duration; 0 when absent
  std::vector<DocumentBreak> breaks;
};

// The adverts of a VAST document, in document order, that have a media identifier and a linear
// duration; others are left out, since no tag could name them.
std::vector<DocumentAd> readVASTAds(std::string_view vast);
// The breaks of a VMAP document in document order, each with the adverts of its inline VAST.
DocumentTimeline readVMAPTimeline(std::string_view vmap);
// HH:MM:SS or HH:MM:SS.mmm in milliseconds; anything else gives 0, as the library reads it.
std::int64_t clockMilliseconds(std::string_view text);
// The media identifier in an Ad id: the text after the last "_KL_", or empty without one.
std::string mediaIdOf(std::string_view adId);

}  // namespace kalvora::simulator
