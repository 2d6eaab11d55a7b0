/*
 * Feeds master playlists to KLPlaylistParser and checks both of its results: the plain tags that
 * parseMasterPlaylist returns, and the text in adaptedData, where relative references are made
 * absolute against the base URL. adaptedData is read after parsing, and a refused input must leave
 * it empty. A table of cases covers the rewriting line by line, and further tests cover refusals,
 * multi-byte text, large inputs and the attribute reader by itself. The last test repeats the main
 * checks on a folder of sample playlists and is skipped where that folder is absent.
 */
#include "loading/KLPlaylistParser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/SharedData.h"

namespace kalvora {
namespace {

using platform::URL;

// The base has both a directory and a query, to tell the ways of resolving apart. "video/720.m3u8"
// lands under /live/, "/root/b.m3u8" at the root of the host and "../up/c.m3u8" under /up/. The
// token in the query is not passed on to any of them.
const URL kBase = *URL::fromString("http://cdn.example.com/live/master.m3u8?token=1");

// Splits at line feeds only, so a carriage return would stay in the line and show up in a
// comparison. A final line feed adds no empty entry: "a\nb\n" and "a\nb" both give two lines,
// which is why the tests check the final line feed separately. An empty line in the middle is kept
// as an empty string.
std::vector<std::string> lines(std::string_view text) {
  std::vector<std::string> result;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    result.emplace_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return result;
}

struct RewriteCase {
  // Also becomes the gtest name of the case, so it has to be unique in the table and made of
  // letters, digits or underscores.
  const char* name;
  std::string input;
  std::vector<std::string> expectedLines;
};

// Shown in the test list and in failures instead of the case's raw bytes.
void PrintTo(const RewriteCase& c, std::ostream* out) { *out << c.name; }

class PlaylistRewriteTest : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(PlaylistRewriteTest, AdaptsEveryLine) {
  KLPlaylistParser parser(kBase);
  ASSERT_TRUE(parser.parseMasterPlaylist(GetParam().input));
  ASSERT_TRUE(parser.adaptedData());
  const std::string& adapted = *parser.adaptedData();
  EXPECT_EQ(lines(adapted), GetParam().expectedLines);
  // Holds even where the input lacks a final line feed, as in the case that ends in "v.m3u8".
  EXPECT_EQ(adapted.back(), '\n');
  EXPECT_EQ(adapted.find('\r'), std::string::npos);
}

// The comma inside the quoted CODECS value is there on purpose: this line has to come through
// unchanged, and a reader that split at every comma would break it.
const std::string kStreamInf =
    "#EXT-X-STREAM-INF:BANDWIDTH=1280000,CODECS=\"avc1.4d401e,mp4a.40.2\"";

// Each input has at least one kStreamInf line, because a text without one is refused and there
// would be nothing to compare. Empty lines vanish from the result, as the doubled CRLF shows,
// while a line holding a single space is kept. A reference that cannot be resolved is copied as it
// stands and does not make the parse fail.
INSTANTIATE_TEST_SUITE_P(
    Lines, PlaylistRewriteTest,
    ::testing::Values(
        RewriteCase{"RelativeVariant",
                    "#EXTM3U\n" + kStreamInf + "\nvideo/720.m3u8\n",
                    {"#EXTM3U", kStreamInf, "http://cdn.example.com/live/video/720.m3u8"}},
        RewriteCase{
            "AbsoluteAndRootRelativeVariants",
            kStreamInf + "\nhttps://other.example.com/a.m3u8?x=1\n" + kStreamInf +
                "\n/root/b.m3u8\n" + kStreamInf + "\n../up/c.m3u8\n",
            {kStreamInf, "https://other.example.com/a.m3u8?x=1", kStreamInf,
             "http://cdn.example.com/root/b.m3u8", kStreamInf, "http://cdn.example.com/up/c.m3u8"}},
        RewriteCase{
            "RenditionUriMadeAbsolute",
            "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"English\",URI=\"audio/en.m3u8\"\n" +
                kStreamInf + "\nv.m3u8\n",
            {"#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"aac\",NAME=\"English\","
             "URI=\"http://cdn.example.com/live/audio/en.m3u8\"",
             kStreamInf, "http://cdn.example.com/live/v.m3u8"}},
        RewriteCase{
            "IFrameUriWithCommasInOtherValues",
            "#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=86000,CODECS=\"a,b\",URI=\"i/x,y.m3u8\"\n" +
                kStreamInf + "\nv.m3u8\n",
            {"#EXT-X-I-FRAME-STREAM-INF:BANDWIDTH=86000,CODECS=\"a,b\","
             "URI=\"http://cdn.example.com/live/i/x,y.m3u8\"",
             kStreamInf, "http://cdn.example.com/live/v.m3u8"}},
        RewriteCase{
            "RenditionWithoutUriUnchanged",
            "#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"CC\",INSTREAM-ID=\"CC1\"\n" +
                kStreamInf + "\nv.m3u8\n",
            {"#EXT-X-MEDIA:TYPE=CLOSED-CAPTIONS,GROUP-ID=\"cc\",NAME=\"CC\",INSTREAM-ID=\"CC1\"",
             kStreamInf, "http://cdn.example.com/live/v.m3u8"}},
        // Taking the "quotes" off an unquoted value would cut the reference itself.
        RewriteCase{"UnquotedUriUnchanged",
                    "#EXT-X-MEDIA:TYPE=AUDIO,URI=a.m3u8\n#EXT-X-MEDIA:TYPE=AUDIO,URI=x\n" +
                        kStreamInf + "\nv.m3u8\n",
                    {"#EXT-X-MEDIA:TYPE=AUDIO,URI=a.m3u8", "#EXT-X-MEDIA:TYPE=AUDIO,URI=x",
                     kStreamInf, "http://cdn.example.com/live/v.m3u8"}},
        RewriteCase{
            "PlainTagsCopiedAndCrLfCollapsed",
            "#EXTM3U\r\n#EXT-X-VERSION:4\r\n#EXT-X-KALVORA-ANALYTICS-URL:\"http://a/p\"\r\n\r\n" +
                kStreamInf + "\r\nv.m3u8\r\n",
            {"#EXTM3U", "#EXT-X-VERSION:4", "#EXT-X-KALVORA-ANALYTICS-URL:\"http://a/p\"",
             kStreamInf, "http://cdn.example.com/live/v.m3u8"}},
        RewriteCase{"RelativeUrisOfPlainTagsMadeAbsolute",
                    "#EXT-X-SESSION-DATA:DATA-ID=\"lyrics\",URI=\"lyrics.json\"\n"
                    "#EXT-X-SESSION-KEY:METHOD=AES-128, URI=\"https://k.example.com/key\"\n"
                    "#EXT-X-CONTENT-STEERING:SERVER-URI=\"/steering?v=1\",PATHWAY-ID=\"A\"\n" +
                        kStreamInf + "\nv.m3u8",
                    {"#EXT-X-SESSION-DATA:DATA-ID=\"lyrics\",URI=\"http://cdn.example.com/live/"
                     "lyrics.json\"",
                     "#EXT-X-SESSION-KEY:METHOD=AES-128, URI=\"https://k.example.com/key\"",
                     "#EXT-X-CONTENT-STEERING:SERVER-URI=\"http://cdn.example.com/steering?v=1\","
                     "PATHWAY-ID=\"A\"",
                     kStreamInf, "http://cdn.example.com/live/v.m3u8"}},
        // Normalising would add a "/" and decode escapes, changing what the key URI names.
        RewriteCase{"AbsoluteUrisKeptAsWritten",
                    "#EXT-X-SESSION-KEY:METHOD=SAMPLE-AES,URI=\"drm://asset%41?k=1\"\n"
                    "#EXT-X-MEDIA:TYPE=AUDIO,URI=\"drm://audio\",NAME=\"a\"\n" +
                        kStreamInf + "\nHTTPS://Other.example\n",
                    {"#EXT-X-SESSION-KEY:METHOD=SAMPLE-AES,URI=\"drm://asset%41?k=1\"",
                     "#EXT-X-MEDIA:TYPE=AUDIO,URI=\"drm://audio\",NAME=\"a\"", kStreamInf,
                     "HTTPS://Other.example"}},
        RewriteCase{"UnresolvableLinesKept",
                    kStreamInf + "\n \n" + kStreamInf + "\nname with space.m3u8\n",
                    {kStreamInf, " ", kStreamInf, "name with space.m3u8"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(KLPlaylistParser, CollectsPlainTagsWithRawValues) {
  KLPlaylistParser parser(kBase);
  auto tags = parser.parseMasterPlaylist(
      "#EXTM3U\n#EXT-X-VERSION:4\n#EXT-X-KALVORA-ANALYTICS-URL:\"http://a.example/"
      "poll;jsessionid=1\"\n"
      "#EXT-X-KALVORA-PAUSE: \"http://a.example/pause\" \n#EXT-X-VERSION:6\n"
      "#EXT-X-MEDIA:TYPE=AUDIO,URI=\"a.m3u8\"\n#EXT-X-SESSION-DATA:DATA-ID=\"d\",URI=\"d.json\"\n" +
      kStreamInf + "\nv.m3u8\n");
  ASSERT_TRUE(tags);
  // The values are raw: quotes and surrounding spaces stay, and the URI of the session data is
  // still relative although the adapted text has it absolute. Of the two versions, 4 and 6, the
  // later one wins. Media and stream tags are not collected, and neither is #EXTM3U, which has no
  // value.
  EXPECT_EQ(*tags, (KLPlaylistParser::Tags{
                       {"#EXT-X-KALVORA-ANALYTICS-URL", "\"http://a.example/poll;jsessionid=1\""},
                       {"#EXT-X-KALVORA-PAUSE", " \"http://a.example/pause\" "},
                       {"#EXT-X-SESSION-DATA", "DATA-ID=\"d\",URI=\"d.json\""},
                       {"#EXT-X-VERSION", "6"}}));
}

TEST(KLPlaylistParser, RejectsWhatIsNotAMasterPlaylist) {
  // The binary input needs its explicit length: the tag with its colon has 18 characters and three
  // bytes follow, making 21. Built from the pointer alone, the string would end at the NUL and the
  // binary bytes would never reach the parser. The inputs that are not valid text contain a proper
  // stream tag, so the tag alone must not be enough to accept them.
  const std::vector<std::string> inputs = {
      "",
      "#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg1.ts\n#EXT-X-ENDLIST\n",
      "<html><body>Service unavailable</body></html>",
      "#EXTM3U\n#ext-x-stream-inf:BANDWIDTH=1\nv.m3u8\n",     // case matters
      kStreamInf + "\nv\xff\xfe.m3u8\n",                      // not UTF-8
      kStreamInf + "\n\xc0\xaf.m3u8\n",                       // overlong form
      kStreamInf + "\n\xed\xa0\x80.m3u8\n",                   // surrogate
      std::string("#EXT-X-STREAM-INF:\0\x01\x80", 21),        // binary
      kStreamInf + "\nv.m3u8" + std::string(1, '\0') + "\n",  // NUL: not text
      std::string(1, '\0') + "#EXTM3U\n" + kStreamInf + "\nv.m3u8\n",
  };
  for (const auto& input : inputs) {
    KLPlaylistParser parser(kBase);
    EXPECT_FALSE(parser.parseMasterPlaylist(input)) << input;
    EXPECT_FALSE(parser.adaptedData());
  }
}

// The counterpart to the refused byte sequences: well-formed UTF-8 passes unchanged, and the URI
// that follows the multi-byte name is still found and replaced at the right place.
TEST(KLPlaylistParser, KeepsValidMultiByteText) {
  KLPlaylistParser parser(kBase);
  ASSERT_TRUE(
      parser.parseMasterPlaylist("#EXT-X-MEDIA:TYPE=AUDIO,NAME=\"Uppläst 日本\",URI=\"a.m3u8\"\n" +
                                 kStreamInf + "\nv.m3u8\n"));
  EXPECT_EQ(
      lines(*parser.adaptedData())[0],
      "#EXT-X-MEDIA:TYPE=AUDIO,NAME=\"Uppläst 日本\",URI=\"http://cdn.example.com/live/a.m3u8\"");
}

TEST(KLPlaylistParser, HandlesLargeInputsInOnePass) {
  std::string playlist = "#EXTM3U\n";
  for (int i = 0; i < 5000; ++i) {
    playlist += "#EXT-X-MEDIA:TYPE=AUDIO,GROUP-ID=\"g\",NAME=\"n" + std::to_string(i) +
                "\",URI=\"a/" + std::to_string(i) + ".m3u8\"\n" + kStreamInf + "\nv/" +
                std::to_string(i) + ".m3u8\n";
  }
  KLPlaylistParser parser(kBase);
  ASSERT_TRUE(parser.parseMasterPlaylist(playlist));
  auto out = lines(*parser.adaptedData());
  // Every round adds three lines, the rendition, the stream tag and the variant, so 5000 rounds
  // and the header make 15001.
  ASSERT_EQ(out.size(), 15001u);
  EXPECT_EQ(out.back(), "http://cdn.example.com/live/v/4999.m3u8");

  // Enormous attribute lines, full of quotes or of distinct names, must not take quadratic time.
  std::string quotes = "#EXT-X-MEDIA:";
  std::string names = "#EXT-X-MEDIA:";
  for (int i = 0; i < 200000; ++i) {
    // No quote here is followed by a comma or the end of the line, so no quoted value ever closes.
    // A search started afresh at each of the 200,000 opening quotes would run through the rest of
    // a line of 1.2 million characters.
    quotes += "A=\"x\"b";
    // Since a repeated name replaces the earlier value, each name has to be looked up among those
    // already read. With 200,000 distinct names, a linear search would need about 20 billion
    // comparisons.
    names += "A" + std::to_string(i) + "=1,";
  }
  KLPlaylistParser hostileParser(kBase);
  EXPECT_TRUE(hostileParser.parseMasterPlaylist(quotes + "\n" + names + "URI=\"u.m3u8\"\n" +
                                                kStreamInf + "\nv.m3u8\n"));
  // The URI comes after all the other attributes, so finding it absolute shows that the long line
  // was read to its end and not cut off or passed over.
  EXPECT_NE(hostileParser.adaptedData()->find(",URI=\"http://cdn.example.com/live/u.m3u8\"\n"),
            std::string::npos);
}

TEST(KLPlaylistParserAttributes, ReadsTheAttributeListAsThePatternDoes) {
  using Attributes = KLPlaylistParser::Attributes;
  // Values keep their quotes and trailing spaces. In the second case the quote after "a" is
  // followed by "b", so the value goes on to the next quote, which has a comma behind it. The last
  // case gives nothing at all: its parts lack an equals sign, a name or a value.
  const std::pair<std::string_view, Attributes> cases[] = {
      {"TYPE=AUDIO,GROUP-ID=\"aac\",URI=\"a,b.m3u8\"",
       {{"TYPE", "AUDIO"}, {"GROUP-ID", "\"aac\""}, {"URI", "\"a,b.m3u8\""}}},
      // A quoted value runs to the first quote followed by a comma or the end.
      {"URI=\"a\"b\",X=1  ", {{"URI", "\"a\"b\""}, {"X", "1  "}}},
      // A later attribute of the same name replaces the earlier value in place.
      {"URI=\"a\",lower=1,URI=\"b\"", {{"URI", "\"b\""}, {"lower", "1"}}},
      // An unquoted value that runs into a quote is no attribute.
      {"A=b\"c\",D=e", {{"D", "e"}}},
      {"NO-EQUALS,=1,A=,B", {}},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(KLPlaylistParser::readAttributes(value), expected) << value;
  }
}

bool isAbsoluteHTTP(std::string_view text) {
  auto url = URL::fromString(text);
  return url && url->isHTTP();
}

class RealPlaylists : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = ::kalvora::testing::sharedDir();
    // The empty result is tested first, since it must not be dereferenced to build the path.
    // Skipping in SetUp also keeps the test body from running, so its minimum count cannot fail on
    // a machine without the samples.
    if (!dir || !std::filesystem::is_directory(*dir / "cases/real/hls")) {
      GTEST_SKIP() << "shared sample folder not available";
    }
    for (const auto& entry : std::filesystem::directory_iterator(*dir / "cases/real/hls")) {
      files_.push_back(entry.path());
    }
    // Directory iteration has no defined order; sorting makes every run visit the files, and
    // report failures, in the same sequence.
    std::sort(files_.begin(), files_.end());
  }
  std::vector<std::filesystem::path> files_;
};

TEST_F(RealPlaylists, MastersAdaptWithAbsoluteUrisAndMediaPlaylistsAreRejected) {
  std::size_t masters = 0;
  for (const auto& path : files_) {
    const std::string bytes = ::kalvora::testing::readFile(path);
    const std::string name = path.filename().string();
    KLPlaylistParser parser(kBase);
    auto tags = parser.parseMasterPlaylist(bytes);
    // The file name decides what is expected: this prefix marks a playlist that must be refused,
    // and every other file in the folder must parse as a master.
    if (name.starts_with("hls-media-")) {
      EXPECT_FALSE(tags) << name;
      continue;
    }
    ASSERT_TRUE(tags) << name;
    ++masters;
    std::size_t uriLines = 0;
    for (const auto& line : lines(*parser.adaptedData())) {
      // Adapted text has no empty lines, and front() below relies on that.
      ASSERT_FALSE(line.empty()) << name;
      if (line.front() != '#') {
        // Blank lines with spaces are not references; a URI with characters that are not
        // allowed in URLs stays as written.
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        EXPECT_TRUE(isAbsoluteHTTP(line) || line.find_first_of(" {}") != std::string::npos)
            << name << ": " << line;
        ++uriLines;
        continue;
      }
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      for (const auto& [attribute, value] :
           KLPlaylistParser::readAttributes(std::string_view(line).substr(colon + 1))) {
        // Besides URI itself, names that end in "-URI" count, such as SERVER-URI, because the
        // parser rewrites those as well.
        if (attribute != "URI" && !attribute.ends_with("-URI")) continue;
        // The next step strips one quote from each end. With fewer than two characters, size() - 2
        // would wrap around to a huge length.
        ASSERT_GE(value.size(), 2u) << name;
        EXPECT_TRUE(isAbsoluteHTTP(value.substr(1, value.size() - 2))) << name << ": " << line;
      }
    }
    // Without this count, a file whose references had all been lost would pass, since the loop
    // would find nothing to object to.
    EXPECT_GT(uriLines, 0u) << name;
  }
  // Guards against a folder that is present but nearly empty, where the loop would prove little.
  EXPECT_GE(masters, 15u);
}

}  // namespace
}  // namespace kalvora
