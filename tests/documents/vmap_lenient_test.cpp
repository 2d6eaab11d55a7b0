// The VMAP parser with skipUnknownAdElements: unknown elements are passed by and listed, and no
// break or VAST text inside them is taken for one of the document's own; the load and the poll
// hand the property on to the VAST parses of the breaks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "documents/KLVMAPParser.h"
#include "documents/vast_test_support.h"
#include "documents/vmap_test_support.h"
#include "kalvora/KRSessionProperties.h"
#include "loading/KLNonLinearSessionLoadOperation.h"
#include "loading/KLVMAPPollingOperation.h"
#include "model/KLAdBreak.h"
#include "platform/XMLReader.h"
#include "session/KLNonLinearSession.h"
#include "session/KLVLiveSession.h"

namespace kalvora {
namespace {

using testing::vmapBreak;
using testing::vmapDocument;
using testing::vmapInlineVAST;
using testing::vmapURLStream;

// Drives documents with elements outside the parser's table through the VMAP parser, the load and
// the poll, and compares what was listed, kept and refused. The skip choice travels on the
// session: sessionSkipping stores it in the session's properties, and the parser or operation
// under test finds it there. Each document accepted with the property on is parsed again on a
// second session with it off, where it must fail. In the load test the VMAP parse has to come
// first, because parseBreaks works on the breaks that parse put into the session.
template <typename Session = KLNonLinearSession>
std::shared_ptr<Session> sessionSkipping(bool skip) {
  auto session = std::make_shared<Session>();
  auto properties = std::make_shared<KRSessionProperties>();
  properties->setSkipUnknownAdElements(skip);
  session->setProperties(std::move(properties));
  return session;
}

// Keeps the order and the duplicates of the records, so comparing with an expected list also
// checks how often and in what order elements were listed.
std::vector<std::string> names(const KLSkippedElements& skipped) {
  std::vector<std::string> result;
  for (const auto& record : skipped.records()) result.push_back(record.name);
  return result;
}

// A break with the given content between its start and end tags.
std::string breakWith(const std::string& offset, const std::string& content) {
  // Writes no kalvora:AdBreak of its own, so a break has a duration only if the content brings
  // one; the tests using it check the start and leave the end alone.
  return "<vmap:AdBreak timeOffset=\"" + offset + "\">" + content + "</vmap:AdBreak>\n";
}

std::string source(const std::string& vastAdData) {
  // The opening VASTAdData tag must stay free of attributes, since the inline VAST is cut out by
  // searching for exactly that tag.
  return "<vmap:AdSource><vmap:VASTAdData>" + vastAdData + "</vmap:VASTAdData></vmap:AdSource>";
}

TEST(VMAPLenientTest, UnknownElementsArePassedByAndWhatTheyHoldIsNotTakenForTheDocumentsOwn) {
  // Two texts that differ, so the rawVAST check tells a break that got its own text from one that
  // got the text inside an unknown element.
  const std::string shown = vmapInlineVAST("shown");
  const std::string hidden = vmapInlineVAST("hidden");
  // The inner VAST is a self-closing element in an Extension. The kept text must run on past it to
  // the outer closing tag, and nothing inside may be listed as skipped.
  const std::string nesting =
      "<VAST version=\"3.0\"><Ad id=\"n\"><InLine><Extensions><Extension><VAST/></Extension>"
      "</Extensions><Creatives><Creative><Linear><Duration>00:00:10</Duration></Linear>"
      "</Creative></Creatives></InLine></Ad></VAST>";
  const struct {
    const char* name;
    std::string breaks;
    std::vector<std::string> skipped;
    double start;
    // Cases that leave this field out expect the shown text; the nesting case is the one that sets
    // its own.
    std::string vast = vmapInlineVAST("shown");
  } cases[] = {
      {"extension children",
       breakWith("00:10:00",
                 "<vmap:Extensions><vmap:Extension type=\"kalvora\"><kalvora:AdBreak "
                 "duration=\"00:00:30\"/></vmap:Extension><vmap:Extension>v<vmap:Test a=\"1\">t"
                 "<vmap:Deeper/></vmap:Test></vmap:Extension></vmap:Extensions>" +
                     source(shown)),
       {"vmap:Test"},
       600},
      {"a whole break inside one",
       "<x:Old>" + vmapBreak("00:00:00", "00:00:30", hidden) + "</x:Old>\n" +
           vmapBreak("00:10:00", "00:00:30", shown),
       {"x:Old"},
       600},
      {"a break inside one nested in its own name",
       "<x:E><x:E/>" + vmapBreak("00:00:00", "00:00:30", hidden) + "</x:E>" +
           vmapBreak("00:10:00", "00:00:30", shown),
       {"x:E"},
       600},
      {"another source inside a break",
       breakWith("00:10:00", "<x:Alt>" + source(hidden) + "</x:Alt>" + source(shown)),
       {"x:Alt"},
       600},
      {"beside the VAST document of a source",
       breakWith("00:10:00", source("\n  <x:Note>n</x:Note>\n  " + shown + "<x:After/>")),
       {"x:Note", "x:After"},
       600},
      {"none, but a VAST document nesting another",
       vmapBreak("00:10:00", "00:00:30", nesting),
       {},
       600,
       nesting},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string document = vmapDocument(vmapURLStream(), c.breaks);
    auto session = sessionSkipping(true);
    KLVMAPParser parser(session, 0);
    ASSERT_TRUE(parser.parseVMAPData(document)) << parser.parserError()->localizedDescription();
    // Just the outermost unknown element is listed: vmap:Test without its vmap:Deeper, and x:E
    // once although another x:E lies inside it.
    EXPECT_EQ(names(parser.skippedElements()), c.skipped);
    const auto breaks = session->adBreakArray();
    // A hidden break taken for a real one would make this 2.
    ASSERT_EQ(breaks.size(), 1u);
    // 00:10:00 is 10 * 60 = 600 seconds, while the hidden breaks start at 0.
    EXPECT_EQ(breaks[0]->start(), c.start);
    // An exact comparison, so x:Note, x:After and the spaces around the VAST document must all be
    // gone from the text.
    EXPECT_EQ(breaks[0]->rawVAST(), c.vast);
    EXPECT_EQ(session->hostnode(), "127.0.0.1:8080");

    // A fresh session, so nothing the first parse stored can affect this one. The nesting case is
    // refused here too, although skipping listed nothing for it.
    auto strictSession = sessionSkipping(false);
    KLVMAPParser strict(strictSession, 0);
    EXPECT_FALSE(strict.parseVMAPData(document)) << "the property off keeps the parser strict";
    // With the property off the unknown element ends up in the error, not in the list.
    EXPECT_TRUE(strict.skippedElements().empty());
  }
}

TEST(VMAPLenientTest, WhatIsNoVMAPDocumentIsStillRefused) {
  // Skipping does not relax the rest: tags inside a skipped element must still match, the root
  // must be known, and a known element after a skipped one still needs its attributes.
  const struct {
    const char* name;
    std::string document;
    const char* reason;
  } cases[] = {
      {"malformed inside a skipped element",
       vmapDocument(vmapURLStream(), "<x:New><x:Deeper></x:New>"), "mismatched tag"},
      {"unknown root",
       "<vmap:WRONG>" + vmapBreak("00:00:00", "", vmapInlineVAST("a")) + "</vmap:WRONG>",
       "unexpected element <vmap:WRONG>"},
      {"failed attribute check of a known element",
       vmapDocument(vmapURLStream(), "<x:New/>" + breakWith("00:00:00", "<kalvora:AdBreak/>")),
       "missing attribute duration on <kalvora:AdBreak>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto session = sessionSkipping(true);
    KLVMAPParser parser(session, 0);
    EXPECT_FALSE(parser.parseVMAPData(c.document));
    ASSERT_NE(parser.parserError(), nullptr);
    EXPECT_NE(parser.parserError()->localizedDescription().find(c.reason), std::string::npos)
        << parser.parserError()->localizedDescription();
    // The unknown root case holds a complete break, and even that must not reach the session.
    EXPECT_EQ(session->adBreakCount(), 0u);
  }
}

TEST(VMAPLenientTest, LoadAndPollParseTheBreaksVASTWithTheSessionsProperty) {
  // Declared first and so destroyed last: beacons stay held back until every parse below is done.
  testing::HeldBeacons beacons;
  // AdServingId is unknown to the VAST parser, whereas x:Meta below is unknown to the VMAP parser,
  // so each level has one element to skip.
  const std::string vast4 =
      "<VAST version=\"4.1\"><Ad id=\"n\"><InLine><AdServingId>s-1</AdServingId><Creatives>"
      "<Creative><Linear><Duration>00:00:20</Duration></Linear></Creative></Creatives></InLine>"
      "</Ad></VAST>";
  const std::string document =
      vmapDocument(vmapURLStream(), "<x:Meta/>\n" + vmapBreak("00:00:00", "00:00:30", vast4));

  auto loaded = sessionSkipping(true);
  KLVMAPParser parser(loaded, 0);
  ASSERT_TRUE(parser.parseVMAPData(document));
  const auto breaks = KLNonLinearSessionLoadOperation::parseBreaks(loaded, 0, std::nullopt);
  ASSERT_EQ(breaks.size(), 1u);
  EXPECT_EQ(breaks[0].vastError, nullptr);
  // Each break has its own list from its VAST parse; x:Meta belongs to the VMAP parse and must not
  // show up here.
  EXPECT_EQ(names(breaks[0].skippedElements), std::vector<std::string>{"AdServingId"});
  ASSERT_EQ(loaded->adBreakCount(), 1u);
  EXPECT_EQ(breaks[0].adBreak->advertArray().size(), 1u);

  // The poll parses into a scratch session, which must read the same property.
  auto polled = sessionSkipping<KLVLiveSession>(true);
  auto parse = KLVMAPPollingOperation::parseAnswer(polled, 2, document, std::nullopt);
  // Stops the test with the error's text if the answer was refused, before the breaks are indexed.
  ASSERT_NE(parse.scratch, nullptr) << (parse.error ? parse.error->localizedDescription() : "");
  EXPECT_EQ(parse.error, nullptr);
  EXPECT_EQ(names(parse.skippedElements), std::vector<std::string>{"x:Meta"});
  ASSERT_EQ(parse.breaks.size(), 1u);
  EXPECT_EQ(names(parse.breaks[0].skippedElements), std::vector<std::string>{"AdServingId"});
  EXPECT_EQ(parse.breaks[0].adBreak->advertArray().size(), 1u);
  EXPECT_EQ(KLVMAPPollingOperation::commitAnswer(*polled, parse), 1);

  // The same answer with the property off fails at x:Meta, in the VMAP itself, so no scratch
  // session comes back.
  auto strict = KLVMAPPollingOperation::parseAnswer(sessionSkipping<KLVLiveSession>(false), 2,
                                                    document, std::nullopt);
  EXPECT_EQ(strict.scratch, nullptr);
  ASSERT_NE(strict.error, nullptr);
  EXPECT_NE(strict.error->localizedDescription().find("<x:Meta>"), std::string::npos);
}

}  // namespace
}  // namespace kalvora
