#include "model/KLLazyURL.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "model/KLAdvert.h"
#include "model/KLMediaFile.h"
#include "model/KLTimelineMarker.h"

namespace kalvora {
namespace {

// A field given as text reads exactly as URL::fromString of that text would.
TEST(LazyURLTest, TextReadsAsItsParsedURL) {
  const std::string texts[] = {
      "http://a.test/click?x=1&y=[CACHEBUSTING]",
      "HTTPS://A.test:8443/p",  // normalised by the parser
      "not a url",
      "http:/missing-slash",
      "",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    KLLazyURL field;
    field.setText(text);
    EXPECT_EQ(field.get(), platform::URL::fromString(text));
    EXPECT_EQ(field.get(), platform::URL::fromString(text)) << "second read";
  }
}

TEST(LazyURLTest, SetReplacesAndCopiesAreIndependent) {
  KLLazyURL field;
  EXPECT_FALSE(field.get());
  field.setText("http://a.test/one");
  KLLazyURL copy = field;
  field.set(platform::URL::fromString("http://a.test/two"));
  ASSERT_TRUE(copy.get());
  EXPECT_EQ(copy.get()->absoluteString(), "http://a.test/one");
  EXPECT_EQ(field.get()->absoluteString(), "http://a.test/two");
  field.set(std::nullopt);
  EXPECT_FALSE(field.get());
  field.setText("http://a.test/three");
  field.setText("garbage");
  EXPECT_FALSE(field.get()) << "the last text wins, even when it is no URL";
}

// Readers that meet an unparsed field together all see the one parsed value.
TEST(LazyURLTest, ConcurrentFirstReadsAgree) {
  KLLazyURL field;
  field.setText("http://a.test/shared?q=1");
  std::vector<const platform::URL*> seen(8, nullptr);
  std::vector<std::thread> readers;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    readers.emplace_back([&field, &seen, i] { seen[i] = &*field.get(); });
  }
  for (auto& reader : readers) reader.join();
  for (const auto* url : seen) EXPECT_EQ(url, &*field.get());
}

// An error URL the document gave is kept only when it is a URL, however it is first reached.
TEST(LazyURLTest, UncheckedErrorUrlReadsAsCheckedOne) {
  struct Case {
    const char* text;
    bool kept;
  };
  const Case cases[] = {{"http://a.test/e?code=[ERRORCODE]", true}, {"no url at all", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    KLAdvert advert;
    advert.setUncheckedErrorUrl(c.text);
    KLAdvert copy = advert;
    EXPECT_EQ(copy.errorUrl().has_value(), c.kept) << "through a copy";
    EXPECT_EQ(advert.errorUrl().has_value(), c.kept);
    if (c.kept) {
      EXPECT_EQ(*advert.errorUrl(), c.text);
    }
  }
  // A later text replaces a checked one and is checked in its turn.
  KLAdvert advert;
  advert.setUncheckedErrorUrl("http://a.test/first");
  ASSERT_TRUE(advert.errorUrl());
  advert.setUncheckedErrorUrl("not a url");
  EXPECT_FALSE(advert.errorUrl());
  advert.setErrorUrl("set as is");
  EXPECT_EQ(advert.errorUrl(), "set as is");
}

// Fields kept apart from their objects read as before: absent until set, and copied with the
// object rather than shared.
TEST(LazyURLTest, RarelySetFieldsReadAbsentAndCopyDeeply) {
  KLTimelineMarker marker(4);
  EXPECT_EQ(marker.identifier(), "");
  EXPECT_FALSE(marker.desc());
  EXPECT_FALSE(marker.uiProperties());
  marker.setIdentifier("m1");
  marker.setDesc("first");
  KLTimelineMarker markerCopy = marker;
  marker.setDesc(std::nullopt);
  EXPECT_EQ(markerCopy.identifier(), "m1");
  EXPECT_EQ(markerCopy.desc(), "first");
  EXPECT_FALSE(marker.desc());

  KLAdvert advert;
  EXPECT_FALSE(advert.errorUrl());
  EXPECT_FALSE(advert.extensionData());
  advert.setErrorUrl("http://a.test/e");
  advert.setSurvey("s");
  KLAdvert advertCopy = advert;
  advert.setSurvey("changed");
  EXPECT_EQ(advertCopy.survey(), "s");
  EXPECT_EQ(advertCopy.errorUrl(), "http://a.test/e");
  EXPECT_EQ(advertCopy.advertProperty("Survey"), "s");

  KLMediaFile file("800", std::nullopt, "video/mp4", "h264", std::nullopt);
  EXPECT_FALSE(file.identifier());
  EXPECT_FALSE(file.apiFramework());
  KLMediaFile fileCopy = file;
  file.setCodec(std::nullopt);
  EXPECT_EQ(fileCopy.codec(), "h264");
  EXPECT_FALSE(file.codec());
}

}  // namespace
}  // namespace kalvora
