// KLVASTPostProcessor: completes the adverts of one VAST document after its XML pass.
//
// It drops overlays without a usable resource, gives every time-based report its cue time and
// files the reports under one timeline marker per time, groups each advert's impression reports
// into one marker at the advert's start, completes interactive units, attaches the raw
// extension texts, sends error beacons through the session, and appends the adverts to the
// break (a live break's end grows by each advert's end).
//
// Threads: runs on the parser's thread and touches only the adverts of the document, their
// break and, for beacons, the session's sendErrorReport. It holds no state of its own beyond
// the session.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace kalvora {

class KLAdBreak;
class KLAdvert;
class KLCreative;
class KLSession;

class KLVASTPostProcessor {
 public:
  using AdvertList = std::vector<std::shared_ptr<KLAdvert>>;

  KLVASTPostProcessor(std::shared_ptr<KLSession> session, bool isLiveSession);

  // After a complete XML pass: everything above, in document order. rawVAST is the document's
  // text, from which the raw Ad blocks are cut.
  void completeDocument(const std::shared_ptr<KLAdBreak>& adBreak, std::string_view rawVAST,
                        const AdvertList& adverts) const;
  // After a failed XML pass: the adverts read so far that carry an error code report the XML
  // parsing error (100) to their error URL. Nothing reaches the break.
  void sendFailedDocumentBeacons(const AdvertList& adverts) const;

  // Keeps only the overlays whose source URL has a non-empty text.
  static void removeInvalidNonLinear(KLAdvert& advert);
  // Stub quartiles and cue-time markers for the linear creative and the overlays, and the
  // impression marker at the advert's start. A linear creative without time-based reports of
  // its own gets its stub markers when they are first read (KLCreative::deferStubQuartileMarkers).
  static void setWayPointReportsforAdvert(KLAdvert& advert);
  // Moves the reports of the creative's holding marker into one active marker per cue time,
  // in the order in which the times first occur.
  static void setWayPointReportTimesForCreative(KLCreative& creative, const KLAdvert& advert);
  // Completes the linear creative's interactive unit; an advert of such a unit with no
  // duration is made inactive.
  static void completeInteractiveUnitData(KLAdvert& advert);
  // Attaches the raw texts of Extensions and CreativeExtensions from the advert's Ad block.
  static void attachExtensions(KLAdvert& advert, std::string_view rawAd);

  // The raw text of every element whose opening tag starts with the name (ignoring ASCII
  // case), up to and including the first following closing tag of exactly that name, in
  // document order and without overlap. The same cuts as KLParsingUtils::matchesFromString
  // for plain element names, found by a string search instead of a regular expression: the
  // documents of a long pod are cut dozens of times per parse. The views point into text.
  static std::vector<std::string_view> rawElements(std::string_view text, std::string_view element);

 private:
  // Sends the advert's error beacon with the code when it has an error URL and an error code.
  void sendErrorBeacon(const KLAdvert& advert, std::int32_t code) const;

  std::shared_ptr<KLSession> session_;
  bool isLiveSession_;
};

}  // namespace kalvora
