// The framework's small pieces: the logger's line format, ID3 text items and the media player.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kalvora/platform/Log.h"
#include "orvcore/OrvLogger.h"
#include "orvcore/OrvMediaPlayer.h"
#include "orvcore/OrvMetadataItem.h"

namespace orvcore {
namespace {

TEST(OrvLoggerTest, WritesLevelOperationLineAndMessageToTheLibraryLog) {
  std::vector<std::string> lines;
  // The sink writes into a local vector, so it has to be taken out before the first ASSERT, which
  // could otherwise return early and leave the log pointing at a dead `lines`.
  kalvora::platform::Log::setSink([&](std::string_view line) { lines.emplace_back(line); });
  OrvLogger::info("OrvKrVideoPlayer already playing", "/src/OrvKalvoraVideoPlayer.cpp", "play", 42);
  OrvLogger::debug("Cleanning Kalvora", "file.cpp", "willStop", 7);
  OrvLogger::error("Invalid URL", "file.cpp", "configureSessionManager", 1200);
  ORV_LOG_INFO("from a macro");
  kalvora::platform::Log::setSink(nullptr);

  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "[OrvCore] INFO play:42 OrvKrVideoPlayer already playing");
  EXPECT_EQ(lines[1], "[OrvCore] DEBUG willStop:7 Cleanning Kalvora");
  EXPECT_EQ(lines[2], "[OrvCore] ERROR configureSessionManager:1200 Invalid URL");
  // The macro fills in the enclosing function, which GoogleTest names TestBody, and its own line
  // number. That number moves with edits, so just the two ends of the line are compared.
  EXPECT_EQ(lines[3].rfind("[OrvCore] INFO TestBody:", 0), 0u) << lines[3];
  EXPECT_TRUE(lines[3].ends_with(" from a macro"));
}

TEST(OrvMetadataItemTest, Id3TextStartsWithTheUtf8EncodingByte) {
  const auto item = OrvMetadataItem::id3Text("KSEQ", "1:4");
  EXPECT_EQ(item.key, "KSEQ");
  EXPECT_EQ(item.data, (std::vector<std::uint8_t>{3, '1', ':', '4'}));
  // Empty text still yields one byte, so a reader that skips the encoding byte finds an empty
  // string rather than no data.
  EXPECT_EQ(OrvMetadataItem::id3Text("KTYP", "").data, (std::vector<std::uint8_t>{3}));
}

TEST(OrvMediaPlayerTest, RateRequestsGoToTheOwningPlayer) {
  OrvMediaPlayer media;
  std::vector<float> asked;
  media.setRateHandler([&](float rate) { asked.push_back(rate); });
  media.setRate(2.0f);
  // Only the owner decides what the player now plays at.
  EXPECT_EQ(media.rate(), 0.0f);
  EXPECT_EQ(asked, (std::vector<float>{2.0f}));
  media.setCurrentRate(2.0f);
  EXPECT_EQ(media.rate(), 2.0f);

  OrvMediaPlayer unowned;
  // With no rate handler installed there is nobody to ask, and the requested rate takes effect
  // directly.
  unowned.setRate(1.5f);
  EXPECT_EQ(unowned.rate(), 1.5f);

  const auto layer = media.makeVideoLayer();
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->kind(), "video");
  // `layer` is still held here, so a different pointer proves that a second object was made and
  // not that an address was reused.
  EXPECT_NE(media.makeVideoLayer(), layer);
}

}  // namespace
}  // namespace orvcore
