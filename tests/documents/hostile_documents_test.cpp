// VAST and VMAP answers written to hurt the reader: entity bombs, external entities, deep
// nesting, binary junk and documents far larger than any service sends. Each must end with a
// clear yes or no, leave nothing half-read in the break or session, and never load a file.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "documents/KLVMAPParser.h"
#include "documents/vast_test_support.h"
#include "documents/vmap_test_support.h"
#include "model/KLAdBreak.h"
#include "model/KLAdvert.h"
#include "platform/XMLReader.h"
#include "session/KLNonLinearSession.h"

namespace kalvora {
namespace {

using testing::inlineAd;
using testing::linearCreative;
using testing::parseVAST;
using testing::vast;
using testing::vmapBreak;
using testing::vmapDocument;
using testing::vmapInlineVAST;
using testing::vmapURLStream;

// Ten levels of ten references each: 3 * 10^10 bytes if a reader expanded it.
std::string billionLaughs(const std::string& root) {
  // Entity l1 names l0 ten times, l2 names l1 ten times, and so on up to l10. A single &l10; in
  // the body therefore stands for 10^10 copies of l0, while the declaration itself stays small.
  // Nothing is expanded until the document refers to it.
  std::string doctype = "<!DOCTYPE " + root + " [<!ENTITY l0 \"lollollollollollollollollollol\">";
  for (int i = 1; i <= 10; ++i) {
    doctype += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) doctype += "&l" + std::to_string(i - 1) + ";";
    doctype += "\">";
  }
  return doctype + "]>";
}

std::string externalEntity(const std::string& root) {
  // The declaration alone does nothing; the document must also contain &x;. The tests then search
  // the results for "root:", which that file normally contains on Unix systems.
  return "<!DOCTYPE " + root + " [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>";
}

// The document type goes after the XML declaration, where a reader takes it.
std::string withDoctype(const std::string& doctype, const std::string& document) {
  // The search starts at offset 64 and goes backwards, so it finds only a declaration that closes
  // near the start of the document and not a "?>" far down in the body.
  const std::size_t declarationEnd = document.rfind("?>", 64);
  // rfind with position 0 can match only at the very start, so this asks whether the document
  // begins with an XML declaration. Without one, the document type simply goes first.
  if (document.rfind("<?xml", 0) != 0 || declarationEnd == std::string::npos) {
    return doctype + document;
  }
  return document.substr(0, declarationEnd + 2) + doctype + document.substr(declarationEnd + 2);
}

// An empty close string leaves all the elements open, which makes a document that breaks off at
// full depth. Both loops append flat text, so the helper itself does not recurse however deep the
// nesting is.
std::string nested(const std::string& open, const std::string& close, int depth) {
  std::string text;
  text.reserve((open.size() + close.size()) * static_cast<std::size_t>(depth));
  for (int i = 0; i < depth; ++i) text += open;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

std::string binaryJunk(std::size_t bytes) {
  // A fixed seed makes the junk the same on each run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string junk(bytes, '\0');
  for (char& c : junk) c = static_cast<char>(random() & 0xFF);
  return junk;
}

// A complete, valid advert that comes before the damage in several cases. It shows that a refused
// document also gives up what had been read correctly up to then.
const std::string kGoodAd =
    inlineAd("<AdSystem>S</AdSystem><AdTitle>ok</AdTitle>" + linearCreative("00:00:10"),
             " id=\"good_KL_1\"");

// A VAST document without an XML declaration, as it sits inside a VMAP break.
std::string vastBody(const std::string& ads) { return "<VAST version=\"3.0\">" + ads + "</VAST>"; }

std::string adTitled(const std::string& title) {
  // The title goes into the markup unescaped, so a reference such as &l10; or &x; stays live for
  // the reader.
  return inlineAd(
      "<AdSystem>S</AdSystem><AdTitle>" + title + "</AdTitle>" + linearCreative("00:00:10"),
      " id=\"a_KL_1\"");
}

constexpr int kDeep = 100'000;

TEST(HostileVASTTest, RefusedDocumentsAddNoAdvert) {
  struct Case {
    const char* name;
    std::string document;
  };
  // The rows fail at different moments: at once, in the middle of a text or attribute, or only
  // after a whole good advert. The NUL row passes its length of 3 explicitly, because a string
  // built from the bare literal would end at the NUL.
  const Case cases[] = {
      {"entity expansion", withDoctype(billionLaughs("VAST"), vast(adTitled("&l10;")))},
      {"entity expansion in an attribute",
       billionLaughs("VAST") + "<VAST version=\"&l10;\">" + kGoodAd + "</VAST>"},
      {"deep nesting left open", "<VAST version=\"3.0\">" + kGoodAd +
                                     "<Ad id=\"b_KL_2\"><InLine><Extensions>" +
                                     nested("<Extension>", "", kDeep)},
      {"binary", binaryJunk(64 * 1024)},
      {"binary after a good start", vast(kGoodAd).substr(0, 200) + binaryJunk(4096)},
      {"NUL inside a text", vast(adTitled(std::string("a\0b", 3)))},
      {"only white space", " \n\t "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseVAST(c.document);
    EXPECT_FALSE(parsed.ok);
    ASSERT_NE(parsed.error, nullptr);
    EXPECT_FALSE(parsed.error->localizedDescription().empty());
    // Checked even where kGoodAd was read to its end before the failure: the break must stay empty
    // and not hold part of the document.
    EXPECT_TRUE(parsed.adverts().empty());
  }
}

TEST(HostileVASTTest, HarmlessButHostileShapesAreReadToTheirEnd) {
  const std::string hugeTitle(16 * 1024 * 1024, 't');
  std::string manyAds;
  for (int i = 0; i < 20'000; ++i) {
    // Each advert gets its own id, such as ad7_KL_7, so none of them can be taken for a repeat of
    // another.
    manyAds += inlineAd("<AdSystem>S</AdSystem><AdTitle>t</AdTitle>" +
                            linearCreative("00:00:01",
                                           "<TrackingEvents><Tracking event=\"start\">"
                                           "http://127.0.0.1:9/s</Tracking>"
                                           "</TrackingEvents>"),
                        " id=\"ad" + std::to_string(i) + "_KL_" + std::to_string(i) + "\"");
  }
  struct Case {
    const char* name;
    std::string document;
    std::size_t adverts;
  };
  // These documents are large or deep but well-formed, so refusing them would be wrong. The advert
  // counts are exact, which also catches a reader that stops early and still reports success.
  const Case cases[] = {
      // Blocks that the reader passes over whole still have every level read by the XML pass
      // and scanned by the post-processing.
      {"deep nesting inside extensions",
       vast(inlineAd("<AdSystem>S</AdSystem><AdTitle>t</AdTitle>" + linearCreative("00:00:10") +
                         "<Extensions>" + nested("<Extension>", "</Extension>", kDeep) +
                         "</Extensions>",
                     " id=\"a_KL_1\"")),
       1},
      {"a 16 MiB title", vast(adTitled(hugeTitle)), 1},
      {"twenty thousand adverts", vast(manyAds), 20'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseVAST(c.document);
    ASSERT_TRUE(parsed.ok) << parsed.error->localizedDescription();
    EXPECT_EQ(parsed.adverts().size(), c.adverts);
  }
}

TEST(HostileVASTTest, ExternalEntitiesAreNeverLoaded) {
  const auto parsed = parseVAST(withDoctype(externalEntity("VAST"), vast(adTitled("&x;"))));
  // Whether the reader refuses the reference or leaves it out, the file's text is nowhere.
  if (parsed.ok) {
    // Both outcomes are accepted, but each has its own condition: a successful parse must still
    // yield the advert without the file's text, and a refusal must leave no advert behind.
    ASSERT_EQ(parsed.adverts().size(), 1u);
    EXPECT_EQ(parsed.advert().adTitle().value_or("").find("root:"), std::string::npos);
  } else {
    EXPECT_TRUE(parsed.adverts().empty());
  }
}

struct ParsedVMAP {
  bool ok = false;
  platform::ErrorPtr error;
  // The session is created here and shared with the parser, so the breaks it received can be
  // looked at after the parser is gone.
  std::shared_ptr<KLNonLinearSession> session = std::make_shared<KLNonLinearSession>();
};

ParsedVMAP parseVMAP(const std::string& document) {
  ParsedVMAP parsed;
  KLVMAPParser parser(parsed.session, 0);
  parsed.ok = parser.parseVMAPData(document);
  // Taken before the parser goes out of scope at the end of this function.
  parsed.error = parser.parserError();
  return parsed;
}

// Deliberately left without its closing tag. Cases add a good break and then either more open
// elements, junk, or a proper end.
const std::string kVMAPStart =
    "<vmap:VMAP xmlns:vmap=\"http://www.iab.net/videosuite/vmap\" version=\"1.0\">"
    "<vmap:Extensions><vmap:Extension type=\"kalvora\"><kalvora:Stream " +
    vmapURLStream() + "/></vmap:Extension></vmap:Extensions>";

TEST(HostileVMAPTest, RefusedDocumentsGiveTheSessionNoBreak) {
  // This break is valid and comes first in several cases, so an empty session afterwards proves
  // that breaks read before the failure are not handed over.
  const std::string goodBreak = vmapBreak("00:00:00", "00:00:10", vmapInlineVAST("a_KL_1"));
  struct Case {
    const char* name;
    std::string document;
  };
  const Case cases[] = {
      {"entity expansion", billionLaughs("vmap:VMAP") + kVMAPStart + goodBreak +
                               "<vmap:AdBreak timeOffset=\"&l10;\"/></vmap:VMAP>"},
      {"entity expansion in the inline VAST",
       withDoctype(billionLaughs("vmap:VMAP"),
                   vmapDocument(vmapURLStream(),
                                vmapBreak("00:00:00", "00:00:10", vastBody(adTitled("&l10;")))))},
      {"deep nesting left open",
       kVMAPStart + goodBreak + nested("<vmap:AdBreak timeOffset=\"00:00:00\">", "", kDeep)},
      {"binary", binaryJunk(64 * 1024)},
      {"binary after a good start", kVMAPStart + goodBreak + binaryJunk(4096)},
      {"only white space", "\r\n  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseVMAP(c.document);
    EXPECT_FALSE(parsed.ok);
    ASSERT_NE(parsed.error, nullptr);
    EXPECT_FALSE(parsed.error->localizedDescription().empty());
    EXPECT_TRUE(parsed.session->adBreakArray().empty());
  }
}

TEST(HostileVMAPTest, HarmlessButHostileShapesAreReadToTheirEnd) {
  std::string manyBreaks;
  for (int i = 0; i < 20'000; ++i) {
    manyBreaks += vmapBreak(std::to_string(i) + ".000", "00:00:01",
                            vmapInlineVAST("b" + std::to_string(i) + "_KL_1", "00:00:01"));
  }
  std::string nestedBreaks;
  // All the breaks open before a single one closes, and only the innermost holds an advert source.
  // The text is built with loops, so the depth costs the test no stack.
  for (int i = 0; i < kDeep; ++i) nestedBreaks += "<vmap:AdBreak timeOffset=\"00:00:00\">";
  nestedBreaks += "<vmap:AdSource><vmap:VASTAdData>" + vmapInlineVAST("n_KL_1") +
                  "</vmap:VASTAdData></vmap:AdSource>";
  for (int i = 0; i < kDeep; ++i) nestedBreaks += "</vmap:AdBreak>";
  struct Case {
    const char* name;
    std::string document;
    // A lower bound and not an exact count: the nested case only requires that some break comes
    // out, and does not fix how many of the 100,000 levels count as breaks.
    std::size_t minimumBreaks;
  };
  const Case cases[] = {
      {"deep nesting inside the inline VAST",
       vmapDocument(
           vmapURLStream(),
           vmapBreak("00:00:00", "00:00:10",
                     vastBody(inlineAd(
                         "<AdSystem>S</AdSystem>" + linearCreative("00:00:10") + "<Extensions>" +
                             nested("<Extension>", "</Extension>", kDeep) + "</Extensions>",
                         " id=\"a_KL_1\"")))),
       1},
      {"deeply nested breaks", vmapDocument(vmapURLStream(), nestedBreaks), 1},
      {"twenty thousand breaks", vmapDocument(vmapURLStream(), manyBreaks), 20'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseVMAP(c.document);
    ASSERT_TRUE(parsed.ok) << parsed.error->localizedDescription();
    EXPECT_GE(parsed.session->adBreakArray().size(), c.minimumBreaks);
  }
}

TEST(HostileVMAPTest, ExternalEntitiesAreNeverLoaded) {
  const auto parsed = parseVMAP(
      withDoctype(externalEntity("vmap:VMAP"),
                  vmapDocument(vmapURLStream("01:00:00.000", "&x;"),
                               vmapBreak("00:00:00", "00:00:10", vmapInlineVAST("a_KL_1")))));
  // The result flag is left unchecked on purpose, since refusing the document and dropping the
  // reference are both fine. What matters is that the file's text is neither in the host name nor
  // in the VAST text kept for a break.
  EXPECT_EQ(parsed.session->hostnode().find("root:"), std::string::npos);
  for (const auto& adBreak : parsed.session->adBreakArray()) {
    EXPECT_EQ(adBreak->rawVAST().value_or("").find("root:"), std::string::npos);
  }
}

}  // namespace
}  // namespace kalvora
