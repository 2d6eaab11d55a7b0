/*
 * Runs XMLReader over documents held in memory and checks the events it delivers, the result of
 * parse() and the stored error. The Recorder delegate turns the callbacks into strings, so that
 * one vector comparison covers order, names, attributes and text, and its two hooks let a test
 * inspect the reader, abort it or throw in the middle of a run. Failures are looked at from both
 * sides: parserError() on the reader and the errors handed to the delegate. A reader serves one
 * document and one run; the tests call parse() again to see that it neither replays events nor
 * reports a second error.
 */
#include "platform/XMLReader.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kalvora::platform {
namespace {

// A literal with embedded NULs, taken whole.
template <std::size_t N>
std::string bytes(const char (&literal)[N]) {
  // N counts the terminating NUL that the compiler adds, hence N - 1. The length must be passed,
  // since a string built from the pointer alone would end at the first NUL: "\x00\x01\x02\x03" has
  // N = 5 and gives 4 bytes here, but would give none.
  return std::string(literal, N - 1);
}

// Records every event as a short text; adjacent character chunks are joined, since how expat
// splits text is not part of the contract.
class Recorder : public XMLReaderDelegate {
 public:
  std::vector<std::string> events;
  std::vector<ErrorPtr> errors;
  // Counts foundCharacters() bytes only, not CDATA, and grows with each chunk even when the chunk
  // is joined to an earlier event.
  std::size_t characterBytes = 0;
  // Called after each recorded event with its text; may abort or throw.
  std::function<void(XMLReader&, const std::string&)> after;
  // Called on each element start, to look at the reader and the attributes during the event.
  std::function<void(XMLReader&, std::string_view, const XMLAttributes&)> onStart;

  void didStartElement(XMLReader& reader, std::string_view name,
                       const XMLAttributes& attributes) override {
    // Runs before the event is recorded, while the name and attribute views are still valid; the
    // after hook runs once the event is in the list.
    if (onStart) onStart(reader, name, attributes);
    std::string text = "start " + std::string(name);
    attributes.forEach([&](std::string_view n, std::string_view v) {
      text += " " + std::string(n) + "=" + std::string(v);
    });
    add(reader, text);
  }
  void didEndElement(XMLReader& reader, std::string_view name) override {
    add(reader, "end " + std::string(name));
  }
  void foundCharacters(XMLReader& reader, std::string_view text) override {
    characterBytes += text.size();
    // Only the last event is tested, so any event in between, a CDATA section included, starts a
    // new text entry. The hook sees the text joined so far, which may still be incomplete.
    if (!events.empty() && events.back().rfind("text ", 0) == 0) {
      events.back() += text;
      if (after) after(reader, events.back());
      return;
    }
    add(reader, "text " + std::string(text));
  }
  void foundCDATA(XMLReader& reader, std::string_view text) override {
    // Not joined like text: an empty section still leaves an entry, "cdata " with nothing after
    // it.
    add(reader, "cdata " + std::string(text));
  }
  void parseErrorOccurred(XMLReader&, const Error& error) override {
    // Copies the error, so the record does not depend on how long the reference stays valid.
    errors.push_back(std::make_shared<Error>(error));
  }

 private:
  void add(XMLReader& reader, std::string text) {
    // The event is stored before the hook runs, so it stays recorded when the hook aborts or
    // throws. The text has been moved from by then, which is why the hook gets events.back().
    events.push_back(std::move(text));
    if (after) after(reader, events.back());
  }
};

TEST(XMLReaderTest, DeliversEventsInDocumentOrderWithNamesAsWritten) {
  const std::string document =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<vmap:VMAP xmlns:vmap=\"urn:x\" version=\"1.0\">"
      "<vmap:AdBreak timeOffset=\"start\" breakId=\"b&amp;1\">"
      "<t>a &amp; b &lt;c&gt; &#233;&#x20AC;</t>"
      "<u>x<![CDATA[<raw> &amp; \nsecond line]]>z</u>"
      "</vmap:AdBreak>\n"
      "<e/><![CDATA[]]>"
      "</vmap:VMAP>";
  Recorder recorder;
  std::size_t lineOfE = 0;
  std::optional<std::string> offset, missing;  // copies: views end with the event
  std::size_t attributeCount = 0;
  recorder.onStart = [&](XMLReader& r, std::string_view name, const XMLAttributes& attributes) {
    if (name == "e") lineOfE = r.lineNumber();
    if (name == "vmap:AdBreak") {
      offset = attributes.value("timeOffset");
      // Differs from the written name only in the case of one letter, so finding nothing shows
      // that the lookup is case-sensitive.
      missing = attributes.value("timeoffset");
      attributeCount = attributes.size();
    }
  };
  XMLReader reader(document, recorder);

  ASSERT_TRUE(reader.parse());
  EXPECT_EQ(reader.parserError(), nullptr);
  EXPECT_TRUE(recorder.errors.empty());
  // References are decoded in text and attribute values (&#233; becomes C3 A9, &#x20AC; becomes E2
  // 82 AC) but stay as written inside CDATA. The line break after the declaration gives no event,
  // as it lies outside the root element, while the one before <e/> does.
  const std::vector<std::string> expected = {
      "start vmap:VMAP xmlns:vmap=urn:x version=1.0",
      "start vmap:AdBreak timeOffset=start breakId=b&1",
      "start t",
      "text a & b <c> \xC3\xA9\xE2\x82\xAC",
      "end t",
      "start u",
      "text x",
      "cdata <raw> &amp; \nsecond line",
      "text z",
      "end u",
      "end vmap:AdBreak",
      "text \n",
      "start e",
      "end e",
      "cdata ",
      "end vmap:VMAP",
  };
  EXPECT_EQ(recorder.events, expected);
  EXPECT_EQ(lineOfE, 4u);  // after the line break inside the CDATA section
  EXPECT_EQ(offset, std::optional<std::string>("start"));
  EXPECT_EQ(missing, std::nullopt);
  EXPECT_EQ(attributeCount, 2u);

  // A second run gives the first result without replaying any event.
  const std::size_t count = recorder.events.size();
  EXPECT_TRUE(reader.parse());
  EXPECT_EQ(recorder.events.size(), count);
}

TEST(XMLReaderTest, AbortFromAnyEventStopsTheRunAtOnce) {
  const std::string document = "<a><b/><c>text<![CDATA[data]]></c><d/></a>";
  // Each case stops at the named event; nothing after it may be delivered.
  for (const std::string stopAt : {"start a", "start b", "end b", "text text", "cdata data"}) {
    SCOPED_TRACE(stopAt);
    Recorder recorder;
    recorder.after = [&](XMLReader& reader, const std::string& event) {
      if (event == stopAt) reader.abortParsing();
    };
    XMLReader reader(document, recorder);
    EXPECT_FALSE(reader.parse());
    // Must stop the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(recorder.events.empty());
    EXPECT_EQ(recorder.events.back(), stopAt);
    ASSERT_NE(reader.parserError(), nullptr);
    EXPECT_EQ(reader.parserError()->domain(), kXMLErrorDomain);
    EXPECT_EQ(reader.parserError()->code(), XMLReader::kAbortedByDelegate);
    ASSERT_EQ(recorder.errors.size(), 1u);
    EXPECT_EQ(recorder.errors[0]->code(), XMLReader::kAbortedByDelegate);

    // The aborted reader keeps its failure, and the delegate is not told a second time.
    EXPECT_FALSE(reader.parse());
    EXPECT_EQ(recorder.errors.size(), 1u);
  }
}

TEST(XMLReaderTest, BadDocumentsFailWithOneErrorAndItsPosition) {
  struct Case {
    const char* name;
    std::string document;
    std::int64_t code;  // expat's error numbers, or the reader's own
  };
  // The first two cases expect the reader's own code instead of expat's. The binary case needs
  // bytes(): as a plain literal it would become an empty string and test the empty document again.
  const std::vector<Case> cases = {
      {"empty", "", XMLReader::kEmptyDocument},
      {"only white space", " \r\n\t ", XMLReader::kEmptyDocument},
      {"truncated", "<a><b>text", 3},            // no element found (unclosed)
      {"mismatched tags", "<a></b>", 7},         // mismatched tag
      {"binary", bytes("\x00\x01\x02\x03"), 4},  // invalid token
      {"invalid UTF-8", "<a>\xff\xfe</a>", 4},
      {"truncated UTF-8", "<a>\xe2\x82", 6},  // partial character
      {"two roots", "<a/><b/>", 9},           // junk after document element
      {"undefined entity", "<a>&nbsp;</a>", 11},
      {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-no-such\"?><a/>", 18},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    XMLReader reader(c.document, recorder);
    EXPECT_FALSE(reader.parse());
    ASSERT_NE(reader.parserError(), nullptr);
    EXPECT_EQ(reader.parserError()->domain(), kXMLErrorDomain);
    EXPECT_EQ(reader.parserError()->code(), c.code);
    EXPECT_FALSE(reader.parserError()->localizedDescription().empty());
    if (c.code != XMLReader::kEmptyDocument) {
      EXPECT_NE(reader.parserError()->localizedDescription().find("line 1, column"),
                std::string::npos)
          << reader.parserError()->localizedDescription();
    }
    EXPECT_EQ(recorder.errors.size(), 1u);
  }
}

TEST(XMLReaderTest, ReadsTheEncodingsExpatKnows) {
  const std::string text = "caf\xC3\xA9";
  struct Case {
    const char* name;
    std::string document;
  };
  // Each document holds the same text in another encoding, and the delegate must get it as UTF-8
  // each time: the single byte E9 of ISO-8859-1 arrives as C3 A9. The little-endian literal ends
  // in a written NUL, the high byte of '>', which bytes() keeps.
  const std::vector<Case> cases = {
      {"UTF-8 with byte order mark", "\xEF\xBB\xBF<t>caf\xC3\xA9</t>"},
      {"ISO-8859-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><t>caf\xE9</t>"},
      {"UTF-16LE with byte order mark", bytes("\xFF\xFE<\0t\0>\0c\0a\0f\0\xE9\0<\0/\0t\0>\0")},
      {"UTF-16BE with byte order mark", bytes("\xFE\xFF\0<\0t\0>\0c\0a\0f\0\xE9\0<\0/\0t\0>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder recorder;
    XMLReader reader(c.document, recorder);
    ASSERT_TRUE(reader.parse()) << reader.parserError()->localizedDescription();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"start t", "text " + text, "end t"}));
  }
}

TEST(XMLReaderTest, NeverLoadsExternalEntitiesOrDTDs) {
  const std::vector<std::string> documents = {
      "<!DOCTYPE r [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><r>&x;</r>",
      "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r>&x;</r>",
      "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p;]><r/>",
  };
  for (const std::string& document : documents) {
    SCOPED_TRACE(document);
    Recorder recorder;
    XMLReader reader(document, recorder);
    // The result is left open, as only what reaches the delegate counts here; "root:" is text that
    // the named file would bring in.
    reader.parse();
    for (const std::string& event : recorder.events) {
      EXPECT_EQ(event.find("root:"), std::string::npos) << event;
    }
  }
}

TEST(XMLReaderTest, EntityExpansionIsBounded) {
  std::string document = "<!DOCTYPE lolz [<!ENTITY lol0 \"lollollollollollollollollollol\">";
  // Each entity holds ten references to the one before it, so every round multiplies the expanded
  // length by ten while the document grows by one short declaration.
  for (int i = 1; i <= 10; ++i) {
    const std::string previous = "&lol" + std::to_string(i - 1) + ";";
    document += "<!ENTITY lol" + std::to_string(i) + " \"";
    for (int j = 0; j < 10; ++j) document += previous;
    document += "\">";
  }
  document += "]><lolz>&lol10;</lolz>";  // would expand to 30 GB

  Recorder recorder;
  XMLReader reader(document, recorder);
  EXPECT_FALSE(reader.parse());
  ASSERT_NE(reader.parserError(), nullptr);
  EXPECT_EQ(reader.parserError()->code(), 43);  // amplification limit breach
  // The error alone would not show when the run stopped; this bounds the text already delivered by
  // then to 64 MiB.
  EXPECT_LT(recorder.characterBytes, 64u * 1024 * 1024);
}

TEST(XMLReaderTest, DelegateExceptionLeavesTheReaderStoppedAndPropagates) {
  Recorder recorder;
  // The exception starts inside a callback made during parse() and has to come out of parse() with
  // its type intact.
  recorder.after = [](XMLReader&, const std::string& event) {
    if (event == "start b") throw std::runtime_error("delegate failed");
  };
  XMLReader reader("<a><b/><c/></a>", recorder);
  EXPECT_THROW(reader.parse(), std::runtime_error);
  // <b/> would give "end b" next, so its absence shows that not even the second half of the same
  // tag is delivered.
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"start a", "start b"}));
  ASSERT_NE(reader.parserError(), nullptr);
  // The second call returns false; it neither throws again nor resumes at <c/>.
  EXPECT_FALSE(reader.parse());
}

}  // namespace
}  // namespace kalvora::platform
