/*
 * Keeps these display properties in the layer itself, so the getters report whatever the layer
 * currently holds, including changes a host made on it directly. Two flags are encoded in layer
 * values: scalable is a non-zero contents scale, and a kept aspect ratio is the gravity
 * kResizeAspect.
 */
#include "model/KLUIProperties.h"

namespace kalvora {

KLUIProperties::KLUIProperties() : layer_(std::make_shared<KRDisplayLayer>()) {
  layer_->setIsHidden(true);
  layer_->setContentsGravity(KRContentsGravity::kResizeAspect);
  layer_->setContentsScale(0);
}

bool KLUIProperties::isHidden() const { return layer_->isHidden(); }
void KLUIProperties::setIsHidden(bool value) { layer_->setIsHidden(value); }

bool KLUIProperties::isScalable() const { return layer_->contentsScale() != 0; }
// Every non-zero scale reads as scalable, but switching on writes 1.0, so a scale of 2.0 set on
// the layer is replaced.
void KLUIProperties::setIsScalable(bool value) { layer_->setContentsScale(value ? 1.0 : 0.0); }

bool KLUIProperties::maintainAspectRatio() const {
  return layer_->contentsGravity() == KRContentsGravity::kResizeAspect;
}
void KLUIProperties::setMaintainAspectRatio(bool value) {
  layer_->setContentsGravity(value ? KRContentsGravity::kResizeAspect
                                   : KRContentsGravity::kResizeAspectFill);
}

std::optional<KRColour> KLUIProperties::colour() const { return layer_->backgroundColour(); }
void KLUIProperties::setColour(std::optional<KRColour> value) {
  layer_->setBackgroundColour(value);
}

float KLUIProperties::opacity() const { return layer_->opacity(); }
void KLUIProperties::setOpacity(float value) { layer_->setOpacity(value); }

KRRect KLUIProperties::rect() const { return layer_->bounds(); }
void KLUIProperties::setRect(const KRRect& value) { layer_->setBounds(value); }

}  // namespace kalvora
