// The VMAP parser: stream values per mode, breaks and their inline VAST text, and what stops a
// document.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "documents/KLVMAPParser.h"
#include "documents/vmap_test_support.h"
#include "kalvora/platform/Date.h"
#include "model/KLAdBreak.h"
#include "platform/XMLReader.h"
#include "session/KLLivePauseSession.h"
#include "session/KLNonLinearSession.h"
#include "support/SharedData.h"

namespace kalvora {
namespace {

using testing::vmapBreak;
using testing::vmapDocument;
using testing::vmapInlineVAST;
using testing::vmapURLStream;

// Parses small VMAP documents and checks what they leave behind in the session, the breaks and the
// error. Most tests go through parse(), which runs one parser over one document and gathers the
// outcome; those that need the dropped count or the bare text cut call KLVMAPParser directly.
// Breaks and VAST text are matched by order and not by nesting: the document is cut at the closing
// break tags, and the pieces with inline VAST go to the breaks one after another. Breaks left
// without text do not reach the session. The last test holds that cut against rescanningCut, a
// slower and plainer version of it.
struct Parsed {
  bool ok = false;
  platform::ErrorPtr error;
  std::vector<std::shared_ptr<KLAdBreak>> breaks;
  // Gives an empty text when there is no error, so failure messages can stream it without a null
  // check.
  std::string description() const { return error ? error->localizedDescription() : ""; }
};

Parsed parse(const std::shared_ptr<KLSession>& session, std::int64_t mode,
             const std::string& document) {
  // The parser lives only for this call, so the error is copied out before it goes.
  KLVMAPParser parser(session, mode);
  Parsed parsed;
  parsed.ok = parser.parseVMAPData(document);
  parsed.error = parser.parserError();
  // Read after a refusal as well, so tests can check that no break came through. This is the
  // session's whole list, not just what this document added.
  parsed.breaks = session->adBreakArray();
  return parsed;
}

TEST(VMAPParserTest, BreaksGetStartEndAndTrimmedVASTInDocumentOrder) {
  auto session = std::make_shared<KLNonLinearSession>();
  const std::string doc =
      vmapDocument(vmapURLStream("01:00:00.000", "cdn.example:8080", "/vod/a.m3u8?x=1"),
                   vmapBreak("00:00:00", "00:00:30", vmapInlineVAST("a")) +
                       vmapBreak("00:10:00", "00:00:30", vmapInlineVAST("b")) +
                       vmapBreak("00:20:00", "00:00:30", vmapInlineVAST("c")));
  auto parsed = parse(session, 0, doc);
  ASSERT_TRUE(parsed.ok) << parsed.description();
  EXPECT_EQ(parsed.error, nullptr);
  // 01:00:00 is 3600 seconds.
  EXPECT_EQ(session->duration(), 3600);
  EXPECT_EQ(session->hostnode(), "cdn.example:8080");
  EXPECT_EQ(session->suffix(), "/vod/a.m3u8?x=1");
  ASSERT_EQ(parsed.breaks.size(), 3u);
  // Start and end in seconds. The end is the offset plus the duration: 00:10:00 and 00:00:30 give
  // 600 and 630.
  const double expected[][2] = {{0, 30}, {600, 630}, {1200, 1230}};
  const char* ids[] = {"a", "b", "c"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(parsed.breaks[i]->start(), expected[i][0]) << i;
    EXPECT_EQ(parsed.breaks[i]->end(), expected[i][1]) << i;
    // Stops here when the text is absent, since the next line dereferences the optional.
    ASSERT_TRUE(parsed.breaks[i]->rawVAST());
    EXPECT_EQ(*parsed.breaks[i]->rawVAST(), vmapInlineVAST(ids[i])) << "no surrounding space";
  }
}

TEST(VMAPParserTest, BreaksAtTheSameOffsetAndNonClockOffsetsAreKept) {
  auto session = std::make_shared<KLNonLinearSession>();
  auto parsed = parse(
      session, 0,
      vmapDocument(vmapURLStream(), vmapBreak("00:00:00", "00:00:10", vmapInlineVAST("a")) +
                                        vmapBreak("00:00:00", "00:00:20", vmapInlineVAST("b")) +
                                        vmapBreak("start", "00:00:05", vmapInlineVAST("c"))));
  ASSERT_TRUE(parsed.ok) << parsed.description();
  ASSERT_EQ(parsed.breaks.size(), 3u);
  // 0 + 20: the second break keeps its own duration although the first has the same start.
  EXPECT_EQ(parsed.breaks[1]->end(), 20);
  EXPECT_EQ(parsed.breaks[2]->start(), 0) << "\"start\" is not a clock time";
  EXPECT_EQ(parsed.breaks[2]->end(), 5);
}

TEST(VMAPParserTest, StreamValuesFollowTheMode) {
  // Start-over reads the URL parts like on-demand; only suffix leaves the host as it was.
  auto startOver = std::make_shared<KLNonLinearSession>();
  // Set beforehand, so a parse that cleared the host for want of a urlDomain would be noticed.
  startOver->setHostnode("kept.example");
  // The document has no breaks at all, which is no reason to refuse it.
  auto parsed =
      parse(startOver, 2, vmapDocument("duration=\"00:30:00\" urlSuffix=\"/s.m3u8\"", ""));
  ASSERT_TRUE(parsed.ok) << parsed.description();
  EXPECT_EQ(startOver->hostnode(), "kept.example");
  EXPECT_EQ(startOver->suffix(), "/s.m3u8");
  EXPECT_EQ(startOver->duration(), 1800);

  // Live pause reads the window; its first start stays across documents.
  auto pause = std::make_shared<KLLivePauseSession>();
  // The second window starts at 12:31, where this one ends, so the initial start and the current
  // start can be told apart after both parses.
  const std::string first = vmapDocument(
      "duration=\"00:01:00\" pdtstart=\"2019-03-01T12:30:00.000\" "
      "pdtend=\"2019-03-01T12:31:00.000\"",
      "");
  const std::string second = vmapDocument(
      "duration=\"00:02:00\" pdtstart=\"2019-03-01T12:31:00.000\" "
      "pdtend=\"2019-03-01T12:33:00.000\"",
      "");
  // Both documents go into the same session, in this order; with a session each, there would be no
  // earlier start to keep.
  ASSERT_TRUE(parse(pause, 3, first).ok);
  ASSERT_TRUE(parse(pause, 3, second).ok);
  ASSERT_TRUE(pause->pdtInitial() && pause->pdtStart() && pause->pdtEnd());
  EXPECT_EQ(*pause->pdtInitial(), *platform::LocalDateFormatter::parse("2019-03-01T12:30:00.000"));
  EXPECT_EQ(*pause->pdtStart(), *platform::LocalDateFormatter::parse("2019-03-01T12:31:00.000"));
  // 12:31 to 12:33 is 120 seconds, the same as the 00:02:00 of the second document.
  EXPECT_EQ(platform::secondsBetween(*pause->pdtStart(), *pause->pdtEnd()), 120);
  EXPECT_EQ(pause->duration(), 120);
  EXPECT_TRUE(pause->hostnode().empty()) << "URL parts are not read in live pause";
}

struct RefusalCase {
  const char* name;
  std::int64_t mode;
  std::string document;
  // An empty reason matches any description, because find("") returns 0. The malformed and the
  // empty document use this, so their wording is left open.
  const char* reason;  // expected in the error's description
};

TEST(VMAPParserTest, RefusedDocumentsNameTheReasonAndGiveTheSessionNoBreak) {
  // Comes before the faulty part in most cases: a break that was read without trouble must still
  // be held back when the document is refused later.
  const std::string goodBreak = vmapBreak("00:00:00", "00:00:10", vmapInlineVAST("a"));
  const RefusalCase cases[] = {
      {"zero stream duration", 0, vmapDocument(vmapURLStream("00:00:00"), goodBreak),
       "zero duration on <kalvora:Stream>"},
      {"no host and suffix", 0, vmapDocument("duration=\"01:00:00\" urlDomain=\"\"", goodBreak),
       "urlDomain and urlSuffix"},
      {"window date with a zone", 3,
       vmapDocument("duration=\"01:00:00\" pdtstart=\"2019-03-01T12:30:00Z\" "
                    "pdtend=\"2019-03-01T12:31:00.000\"",
                    goodBreak),
       "unreadable window dates"},
      {"no window end", 3,
       vmapDocument("duration=\"01:00:00\" pdtstart=\"2019-03-01T12:30:00.000\"", goodBreak),
       "pdtstart or pdtend"},
      {"break without offset", 0,
       vmapDocument(vmapURLStream(), goodBreak + "<vmap:AdBreak breakType=\"linear\"/>"),
       "missing attribute timeOffset on <vmap:AdBreak>"},
      {"break extension without duration", 0,
       vmapDocument(vmapURLStream(),
                    goodBreak + vmapBreak("00:01:00", "", "") + "<kalvora:AdBreak/>"),
       "missing attribute duration on <kalvora:AdBreak>"},
      {"unknown element", 0,
       vmapDocument(vmapURLStream(), goodBreak + "\n<vmap:AdBreak timeOffset=\"00:01:00\">"
                                                 "<vmap:Other/></vmap:AdBreak>"),
       "unexpected element <vmap:Other> at line 10, column "},
      {"names are case-sensitive", 0,
       vmapDocument(vmapURLStream(), "<vmap:adbreak timeOffset=\"00:00:00\"/>"),
       "unexpected element <vmap:adbreak>"},
      {"malformed XML", 0, vmapDocument(vmapURLStream(), goodBreak + "<vmap:AdBreak"), ""},
      {"empty document", 0, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The mode 3 cases run on this session type as well, so here it is the mode argument that
    // selects the window checks.
    auto session = std::make_shared<KLNonLinearSession>();
    auto parsed = parse(session, c.mode, c.document);
    EXPECT_FALSE(parsed.ok);
    ASSERT_NE(parsed.error, nullptr);
    // Failed attribute checks and unknown elements carry the same domain as malformed XML, so just
    // the description tells them apart.
    EXPECT_EQ(parsed.error->domain(), platform::kXMLErrorDomain);
    EXPECT_NE(parsed.description().find(c.reason), std::string::npos) << parsed.description();
    EXPECT_TRUE(parsed.breaks.empty());
  }
}

TEST(VMAPParserTest, StreamValuesSetBeforeARefusalStay) {
  auto session = std::make_shared<KLNonLinearSession>();
  auto parsed = parse(session, 0, vmapDocument(vmapURLStream("00:05:00"), "<vmap:Other/>"));
  EXPECT_FALSE(parsed.ok);
  // 00:05:00 is 300 seconds. The stream element comes before the unknown one, and its values are
  // written at once and not taken back, unlike breaks, which a refused document does not deliver.
  EXPECT_EQ(session->duration(), 300);
}

TEST(VMAPParserTest, EmbeddedVASTIsSkippedWholeWhateverItHolds) {
  auto session = std::make_shared<KLNonLinearSession>();
  // Outside a VAST document the bare vmap:AdBreak would be refused for its missing timeOffset, and
  // Expires as an unknown element. Inside one, neither may be looked at.
  const std::string odd =
      "<VAST version=\"4.1\"><Ad><InLine><Expires>5</Expires><vmap:AdBreak/>"
      "<kalvora:Stream/></InLine></Ad></VAST>";
  auto parsed = parse(session, 0,
                      vmapDocument(vmapURLStream(), vmapBreak("00:00:00", "00:00:10", odd) +
                                                        vmapBreak("00:05:00", "00:00:10",
                                                                  "<vmap:VAST><x/></vmap:VAST>")));
  ASSERT_TRUE(parsed.ok) << parsed.description();
  ASSERT_EQ(parsed.breaks.size(), 2u);
  // The text is kept as written, inner vmap and kalvora tags included.
  EXPECT_EQ(*parsed.breaks[0]->rawVAST(), odd);
  // Reading the second break at 300 shows that the skipping ended with the first VAST document.
  // The prefixed vmap:VAST is passed over in the same way, with its unknown x.
  EXPECT_EQ(parsed.breaks[1]->start(), 300);
}

TEST(VMAPParserTest, BreaksWithoutInlineVASTGiveTheirPieceToTheNextBreak) {
  // A tag URI break has no VAST text, so the second break's VAST goes to the first break and
  // the second is dropped; an opening tag with attributes is not inline VAST either.
  auto session = std::make_shared<KLNonLinearSession>();
  const std::string tagURIBreak =
      "<vmap:AdBreak timeOffset=\"00:00:00\"><vmap:Extensions><vmap:Extension>"
      "<kalvora:AdBreak duration=\"00:00:10\"/></vmap:Extension></vmap:Extensions>"
      "<vmap:AdSource><vmap:AdTagURI templateType=\"vast3\">http://t/</vmap:AdTagURI>"
      "</vmap:AdSource></vmap:AdBreak>";
  const std::string attributedBreak =
      "<vmap:AdBreak timeOffset=\"00:20:00\"><vmap:AdSource><vmap:VASTAdData id=\"x\">" +
      vmapInlineVAST("z") + "</vmap:VASTAdData></vmap:AdSource></vmap:AdBreak>";
  // Called directly because Parsed does not carry the dropped count.
  KLVMAPParser parser(session, 0);
  ASSERT_TRUE(parser.parseVMAPData(vmapDocument(
      vmapURLStream(),
      tagURIBreak + vmapBreak("00:10:00", "00:00:20", vmapInlineVAST("b")) + attributedBreak)));
  auto breaks = session->adBreakArray();
  ASSERT_EQ(breaks.size(), 1u);
  // The times are the first break's own, 0 and 0 + 10; the VAST text alone has moved up from the
  // second break.
  EXPECT_EQ(breaks[0]->start(), 0);
  EXPECT_EQ(breaks[0]->end(), 10);
  EXPECT_EQ(*breaks[0]->rawVAST(), vmapInlineVAST("b"));
  // Three breaks but one usable piece of text, so 3 - 1 = 2 are dropped.
  EXPECT_EQ(parser.droppedBreakCount(), 2u);
}

TEST(VMAPParserTest, ANestedBreakIsAppendedOnce) {
  auto session = std::make_shared<KLNonLinearSession>();
  auto parsed = parse(
      session, 0,
      vmapDocument(vmapURLStream(), "<vmap:AdBreak timeOffset=\"00:00:00\">" +
                                        vmapBreak("00:01:00", "00:00:10", vmapInlineVAST("a")) +
                                        "</vmap:AdBreak>" +
                                        vmapBreak("00:02:00", "00:00:10", vmapInlineVAST("b"))));
  ASSERT_TRUE(parsed.ok) << parsed.description();
  // There are three break elements but two VAST texts, so two breaks remain.
  ASSERT_EQ(parsed.breaks.size(), 2u);
  // The size alone would also be 2 if one break object had been listed twice.
  EXPECT_NE(parsed.breaks[0], parsed.breaks[1]);
}

// The cut as a rescan of the remaining pieces for every break: what the one-pass cut must
// match.
std::vector<std::optional<std::string>> rescanningCut(const std::string& document,
                                                      std::size_t breakCount) {
  // One piece per closing break tag plus the rest after the last one, which may be empty; an empty
  // document therefore still gives one piece.
  std::vector<std::string> pieces;
  std::size_t from = 0;
  for (;;) {
    auto at = document.find("</vmap:AdBreak>", from);
    pieces.push_back(
        document.substr(from, at == std::string::npos ? std::string::npos : at - from));
    if (at == std::string::npos) break;
    // 15 is the length of the closing tag searched for above.
    from = at + 15;
  }
  // Starts with no text for each break, which is how a break that finds no piece stays.
  std::vector<std::optional<std::string>> result(breakCount);
  // The first piece not yet used. It moves only on a hit, so once the pieces run out each later
  // break searches the same rest and gets nothing.
  std::size_t j = 0;
  for (std::size_t b = 0; b < breakCount; ++b) {
    for (std::size_t p = j; p < pieces.size(); ++p) {
      auto open = pieces[p].find("<vmap:VASTAdData>");
      if (open == std::string::npos) continue;
      // Searching from behind the opening tag, 17 characters long, passes over a closing tag that
      // stands before it. Only the first pair in a piece counts.
      auto close = pieces[p].find("</vmap:VASTAdData>", open + 17);
      if (close == std::string::npos) continue;
      std::string text = pieces[p].substr(open + 17, close - open - 17);
      auto first = text.find_first_not_of(" \t\r\n\v\f");
      auto last = text.find_last_not_of(" \t\r\n\v\f");
      // Text made up of white space, or none between the tags, becomes an empty string. That is
      // still a value: the break counts as having inline VAST, unlike one left without a piece.
      result[b] = first == std::string::npos ? "" : text.substr(first, last - first + 1);
      // Each piece serves one break at most, and the pieces passed over on the way are not tried
      // again.
      j = p + 1;
      break;
    }
  }
  return result;
}

TEST(VMAPParserTest, OnePassCutMatchesARescanOfTheRemainingDocument) {
  const std::string v = vmapInlineVAST("v");
  // Each entry is a document and the number of breaks to fill, often more than there are texts.
  // The last one, for 4 breaks, gives an empty text, then q, then nothing twice; r is lost because
  // q comes first in the same piece.
  std::vector<std::pair<std::string, std::size_t>> documents = {
      {"", 2},
      {"<vmap:VASTAdData>" + v + "</vmap:VASTAdData>", 3},
      {"a</vmap:AdBreak>b<vmap:VASTAdData>x</vmap:VASTAdData></vmap:AdBreak>", 2},
      // Open in one piece, close only in a later one: neither piece qualifies.
      {"<vmap:VASTAdData>x</vmap:AdBreak></vmap:VASTAdData></vmap:AdBreak>"
       "<vmap:VASTAdData> y </vmap:VASTAdData>",
       3},
      // A close before the open in the same piece, then a real pair.
      {"</vmap:VASTAdData><vmap:VASTAdData>\n z\n</vmap:VASTAdData></vmap:AdBreak>", 1},
      {"<vmap:VASTAdData></vmap:VASTAdData></vmap:AdBreak><vmap:VASTAdData>q</vmap:VASTAdData>"
       "<vmap:VASTAdData>r</vmap:VASTAdData></vmap:AdBreak>",
       4},
  };
  // The larger samples join in only when the shared folder is there; without it the test still
  // runs on the documents above.
  if (auto dir = kalvora::testing::sharedDir()) {
    documents.emplace_back(kalvora::testing::readFile(*dir / "bench/vmap-20-service.xml"), 20);
    documents.emplace_back(kalvora::testing::readFile(*dir / "bench/vmap-20.xml"), 25);
  }
  for (const auto& [document, count] : documents) {
    std::vector<std::shared_ptr<KLAdBreak>> breaks;
    // New breaks for each document, so no text from an earlier one can pass for a result.
    for (std::size_t i = 0; i < count; ++i) breaks.push_back(std::make_shared<KLAdBreak>());
    const std::size_t given = KLVMAPParser::assignInlineVAST(document, breaks);
    const auto expected = rescanningCut(document, count);
    for (std::size_t i = 0; i < count; ++i) {
      // Compares optionals, so an empty text and no text count as different.
      EXPECT_EQ(breaks[i]->rawVAST(), expected[i]) << document.substr(0, 80) << " break " << i;
      // The breaks with text must be the first ones without a gap, and the returned count must say
      // how many. In the last document that is 2: breaks 0 and 1 have a value, 2 and 3 have none.
      EXPECT_EQ(i < given, expected[i].has_value());
    }
  }
}

}  // namespace
}  // namespace kalvora
