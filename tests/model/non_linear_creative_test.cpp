/*
 * Checks overlay creatives and the display properties attached to them. An overlay collects
 * reports in a plain list and in timeline markers, and hands out the combined list only under one
 * API framework. The properties keep most of the tested values in a layer object, so the tests
 * write on one side and read on the other.
 */
#include "model/KLNonLinearCreative.h"

#include <gtest/gtest.h>

#include <memory>

#include "model/KLUIProperties.h"

namespace kalvora {
namespace {

TEST(NonLinearCreativeTest, TrackingEventsAreShownOnlyForVpaidOverlays) {
  KLNonLinearCreative creative;
  auto click = std::make_shared<KLReport>("http://t/click", KRENonLinearClickTrackingEvent);
  auto view = std::make_shared<KLReport>("http://t/view", KRECreativeViewEvent);
  auto close = std::make_shared<KLReport>("http://t/close", KRECloseEvent);
  creative.addNonTimeBasedTrackingEvent(click);
  creative.addNonTimeBasedTrackingEvent(close);
  auto marker = std::make_shared<KLTimelineMarker>(10);
  marker->addTrackingEvent(view);
  creative.addTimeBasedTrackingEvent(marker);

  // The framework must match "VPAID" exactly: another case, a longer name or an empty text gives
  // no events.
  for (const char* framework : {"", "vpaid", "VPAID2"}) {
    creative.setApiFramework(std::string(framework));
    EXPECT_EQ(creative.trackingEvents(), std::nullopt) << framework;
  }
  creative.setApiFramework(std::nullopt);
  EXPECT_EQ(creative.trackingEvents(), std::nullopt);
  // The reports are withheld, not dropped: the creative's own list still has both.
  EXPECT_EQ(creative.nonTimeBasedTrackingEvents().size(), 2u);

  creative.setApiFramework("VPAID");
  const auto events = creative.trackingEvents();
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 3u);
  // Reports without a time come first in the order they were added, then those of the markers, so
  // view is last although it was created before close.
  EXPECT_EQ((*events)[0], click);
  EXPECT_EQ((*events)[1], close);
  EXPECT_EQ((*events)[2], view);
}

TEST(NonLinearCreativeTest, HostSeesTheCreativeIdAndItsProperties) {
  KLNonLinearCreative creative;
  creative.setCreativeId("creative-1");
  // Set to a different text to show that the host identifier comes from the creative id and not
  // from this one.
  creative.setNonlinearCreativeId("nonlinear-9");
  creative.setDuration(12);
  creative.setMimeType("image/png");
  creative.setByteData("<html/>");
  auto properties = std::make_shared<KLUIProperties>();
  creative.setUiProperties(properties);

  const KRNonLinearCreative& host = creative;
  EXPECT_EQ(host.nonlinearIdentifier(), "creative-1");
  EXPECT_EQ(host.minimumSuggestedDuration(), 12);
  EXPECT_EQ(host.creativeMIMEType(), "image/png");
  ASSERT_NE(host.creativeElement(), nullptr);
  EXPECT_EQ(*host.creativeElement(), "<html/>");
  EXPECT_EQ(host.userInterfaceProperties(), properties);
  EXPECT_FALSE(creative.inactive());
  EXPECT_FALSE(creative.resourceIsLoaded());
}

TEST(UIPropertiesTest, NewPropertiesAreHiddenUnscaledAndKeepTheAspectRatio) {
  KLUIProperties properties;
  EXPECT_TRUE(properties.isHidden());
  EXPECT_FALSE(properties.isScalable());
  EXPECT_TRUE(properties.maintainAspectRatio());
  EXPECT_EQ(properties.rect(), KRRect{});
  EXPECT_EQ(properties.colour(), std::nullopt);
  EXPECT_EQ(properties.expandedWidth(), 0);
  // A contents scale of 0 is how the layer records "not scalable".
  EXPECT_EQ(properties.layer()->contentsScale(), 0.0);
}

TEST(UIPropertiesTest, SettersStoreTheirValuesInTheLayer) {
  KLUIProperties properties;
  // Fetched once before the setters run, so the checks also show that they change this layer in
  // place instead of replacing it.
  auto layer = properties.layer();

  properties.setIsScalable(true);
  EXPECT_EQ(layer->contentsScale(), 1.0);
  EXPECT_TRUE(properties.isScalable());
  properties.setIsScalable(false);
  EXPECT_EQ(layer->contentsScale(), 0.0);

  properties.setMaintainAspectRatio(false);
  EXPECT_EQ(layer->contentsGravity(), KRContentsGravity::kResizeAspectFill);
  EXPECT_FALSE(properties.maintainAspectRatio());
  properties.setMaintainAspectRatio(true);
  EXPECT_EQ(layer->contentsGravity(), KRContentsGravity::kResizeAspect);

  // A host that changes the layer it attached is seen through the properties.
  layer->setIsHidden(false);
  EXPECT_FALSE(properties.isHidden());
  // A scale other than the 1.0 written by setIsScalable also reads as scalable.
  layer->setContentsScale(2.0);
  EXPECT_TRUE(properties.isScalable());

  properties.setRect({0, 0, 300, 50});
  EXPECT_EQ(layer->bounds(), (KRRect{0, 0, 300, 50}));
  properties.setOpacity(0.5f);
  EXPECT_EQ(layer->opacity(), 0.5f);
  properties.setColour(KRColour{1, 0, 0, 1});
  EXPECT_EQ(layer->backgroundColour(), (KRColour{1, 0, 0, 1}));
  properties.setExpWidth(640);
  properties.setExpHeight(360);
  EXPECT_EQ(properties.expandedWidth(), 640);
  EXPECT_EQ(properties.expandedHeight(), 360);
}

}  // namespace
}  // namespace kalvora
