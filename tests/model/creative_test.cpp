/*
 * Verifies that quartile markers whose creation is put off until they are first needed cannot be
 * told apart from markers made at once. Most tests build one linear creative each way, treat both
 * alike and compare a text form that covers times, reports and shared objects. They also check
 * that changes, copies and concurrent first reads act on the same markers, and that later changes
 * to the advert do not reach them.
 */
#include "model/KLCreative.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <latch>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "documents/KLVASTPostProcessor.h"
#include "model/KLAdvert.h"
#include "model/KLLinearCreative.h"
#include "model/KLTimelineElement.h"

namespace kalvora {
namespace {

// 17 significant digits tell any two different doubles apart. The longest such text has 24
// characters, which fits the buffer.
std::string exact(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

// Every field of every marker and report, in order, with the objects numbered by first sight so
// that sharing between markers shows too.
std::string describe(const KLTimelineMarkerList& markers) {
  std::vector<const void*> seen;
  // Addresses differ between two creatives built separately, but the order of first sight does
  // not. Using these numbers lets their texts be equal exactly when objects are shared in the same
  // places.
  auto number = [&seen](const void* object) {
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (seen[i] == object) return i;
    }
    seen.push_back(object);
    return seen.size() - 1;
  };
  std::string out;
  for (const auto& marker : markers) {
    if (!marker) {
      out += "null\n";
      continue;
    }
    out += "marker #" + std::to_string(number(marker.get())) + " at " + exact(marker->start()) +
           (marker->isActive() ? "" : " inactive") + "\n";
    for (const auto& report : marker->trackingEvents()) {
      out += "  report #" + std::to_string(number(report.get())) + " " +
             KLReport::nameOfReportType(report->type()) + " id " + report->identifier() +
             " source " + report->source().value_or("-") + " at " + exact(report->timestamp()) +
             "\n";
    }
  }
  return out;
}

// What post-processing did before the markers of a creative without tracking were deferred.
void makeStubMarkersAtOnce(KLLinearCreative& creative, const std::string& identifier, double start,
                           double end) {
  KLTimelineElement advert(start);
  advert.setEnd(end);
  // The stub reports must exist before the next call, which gives them their times from the
  // advert's start and end.
  creative.addStubQuartiles(identifier);
  creative.setWayPointReportTimes(advert);
}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(CreativeTest, DeferredStubMarkersEqualTheMarkersMadeAtOnce) {
  struct Case {
    double start;
    double end;
    std::size_t markers;
  };
  // The last column counts distinct markers: five quartile reports at different times need five,
  // while an advert of zero length needs one. NaN is unequal even to itself, so no marker is ever
  // found to share; comparing texts still works, as both sides print it alike.
  const Case cases[] = {
      {0, 20, 5},
      {12.345, 27.345, 5},  // start and complete are cut to hundredths
      {5, 5, 1},            // every quartile at one time shares one marker
      {0, kNaN, 5},         // times that are no number never share
  };
  for (const auto& c : cases) {
    KLLinearCreative atOnce;
    makeStubMarkersAtOnce(atOnce, "ad-9", c.start, c.end);
    KLLinearCreative deferred;
    ASSERT_TRUE(deferred.deferStubQuartileMarkers("ad-9", c.start, c.end));

    // This is the first read of the deferred creative, the point at which its markers have to be
    // there.
    EXPECT_EQ(describe(deferred.timeBasedTrackingEvents()),
              describe(atOnce.timeBasedTrackingEvents()))
        << c.start << " to " << c.end;
    EXPECT_EQ(deferred.timeBasedTrackingEvents().size(), c.markers) << c.start << " to " << c.end;
  }
}

TEST(CreativeTest, ChangesBeforeTheFirstReadActOnTheDeferredMarkers) {
  // Each change may give what it saw besides the creative's own list.
  struct Case {
    const char* name;
    std::function<std::string(KLLinearCreative&)> change;
  };
  // One marker serves both creatives; the cases add it to lists without altering it.
  const auto extra = std::make_shared<KLTimelineMarker>(3.0);
  const Case cases[] = {
      {"append",
       [&](KLLinearCreative& c) {
         c.addTimeBasedTrackingEvent(extra);
         return std::string();
       }},
      {"remove last",
       [](KLLinearCreative& c) {
         c.removeLastTimeBasedTrackingEvent();
         return std::string();
       }},
      {"replace",
       [&](KLLinearCreative& c) {
         c.setTimeBasedTrackingEvents({extra});
         return std::string();
       }},
      {"more stubs",
       [](KLLinearCreative& c) {
         c.addStubQuartiles("other");
         return std::string();
       }},
      {"time again",
       [](KLLinearCreative& c) {
         KLTimelineElement advert(100);
         advert.setEnd(200);
         c.setWayPointReportTimes(advert);
         return std::string();
       }},
      // Copies share the markers, so firing one through a copy fires it for the original.
      {"copy, then fire through the copy",
       [](KLLinearCreative& c) {
         KLLinearCreative copy(c);
         KLLinearCreative assigned;
         assigned = c;
         // front() and back() need a list with entries, so an empty copy is reported as text
         // instead.
         if (copy.timeBasedTrackingEvents().empty() || assigned.timeBasedTrackingEvents().empty()) {
           return std::string("copy without markers");
         }
         copy.timeBasedTrackingEvents().front()->setIsActive(false);
         assigned.timeBasedTrackingEvents().back()->setIsActive(false);
         return describe(copy.timeBasedTrackingEvents()) +
                describe(assigned.timeBasedTrackingEvents());
       }},
      {"cue point",
       [](KLLinearCreative& c) {
         // For an advert from 0 to 20, the third quartile lies at 15.
         const auto found = c.activeCuePointAt(15);
         return found ? exact(found->start()) : std::string("none");
       }},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh pair, so no change builds on the one before.
    KLLinearCreative atOnce;
    makeStubMarkersAtOnce(atOnce, "ad-3", 0, 20);
    KLLinearCreative deferred;
    ASSERT_TRUE(deferred.deferStubQuartileMarkers("ad-3", 0, 20));

    const std::string expected = c.change(atOnce);
    // The deferred creative has not been read yet, so the change itself is the first thing to
    // touch its markers.
    EXPECT_EQ(c.change(deferred), expected) << c.name;
    EXPECT_EQ(describe(deferred.timeBasedTrackingEvents()),
              describe(atOnce.timeBasedTrackingEvents()))
        << c.name;
  }
}

TEST(CreativeTest, OnlyACreativeWithoutMarkersDefersAndOnlyOnce) {
  KLLinearCreative withMarker;
  withMarker.addTimeBasedTrackingEvent(std::make_shared<KLTimelineMarker>());
  EXPECT_FALSE(withMarker.deferStubQuartileMarkers("ad", 0, 10));
  EXPECT_EQ(withMarker.timeBasedTrackingEvents().size(), 1u);

  KLLinearCreative twice;
  EXPECT_TRUE(twice.deferStubQuartileMarkers("ad", 0, 10));
  EXPECT_FALSE(twice.deferStubQuartileMarkers("ad", 0, 30));
  // The refused second call leaves the first times in force: the last marker stays at 10, not 30.
  EXPECT_EQ(twice.timeBasedTrackingEvents().back()->start(), 10);
}

TEST(CreativeTest, FirstReadsFromSeveralThreadsSeeTheSameMarkers) {
  KLLinearCreative creative;
  ASSERT_TRUE(creative.deferStubQuartileMarkers("ad-t", 0, 40));
  constexpr int kReaders = 8;
  // The vectors have their full size before the threads start and each reader writes to its own
  // slot, so they need no lock.
  std::vector<const KLTimelineMarkerList*> lists(kReaders);
  std::vector<std::string> descriptions(kReaders);
  std::vector<std::thread> readers;
  // All readers start together, so that their first reads overlap.
  std::latch start(kReaders);
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&, i] {
      start.arrive_and_wait();
      lists[i] = &creative.timeBasedTrackingEvents();
      descriptions[i] = describe(*lists[i]);
    });
  }
  // After the joins the results can be read without further synchronization.
  for (auto& reader : readers) reader.join();

  KLLinearCreative atOnce;
  makeStubMarkersAtOnce(atOnce, "ad-t", 0, 40);
  for (int i = 0; i < kReaders; ++i) {
    // Equal addresses show that the readers were given the creative's own list and not copies.
    EXPECT_EQ(lists[i], &creative.timeBasedTrackingEvents());
    EXPECT_EQ(descriptions[i], describe(atOnce.timeBasedTrackingEvents()));
  }
}

// A live session moves an advert's start once it plays; the cue times stay those of the parse,
// whether or not the markers had been read by then.
TEST(CreativeTest, DeferredMarkersKeepTheAdvertAsPostProcessingSawIt) {
  KLAdvert advert;
  advert.setIdentifier("ad-live");
  advert.setEnd(15);
  advert.setLinearCreative(std::make_shared<KLLinearCreative>());
  // The creative has no tracking of its own, so it gets stub markers here, based on an advert from
  // 0 to 15.
  KLVASTPostProcessor::setWayPointReportsforAdvert(advert);

  // The advert changes before anything has read the markers. They must still come out with the old
  // identifier and the times 0 to 15.
  advert.setStart(1000);
  advert.setEnd(1015);
  advert.setIdentifier("renamed");

  KLLinearCreative atOnce;
  makeStubMarkersAtOnce(atOnce, "ad-live", 0, 15);
  EXPECT_EQ(describe(advert.linearCreative()->timeBasedTrackingEvents()),
            describe(atOnce.timeBasedTrackingEvents()));
}

}  // namespace
}  // namespace kalvora
