// KRUIProperties: display properties of a non-linear creative (or of an advert).
//
// The values live in a display layer (KRDisplayLayer) that the host may take through layer()
// and attach to its own views. New properties are hidden, not scalable (contents scale 0), keep
// the aspect ratio, have size 0 and no colour. Not synchronised: the library sets the values
// while it reads the ad document, before the host sees them; afterwards read and change them on
// the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "kalvora/KRDisplayLayer.h"

namespace kalvora {

class KRUIProperties {
 public:
  virtual ~KRUIProperties() = default;

  virtual std::shared_ptr<KRDisplayLayer> layer() const = 0;

  virtual bool isHidden() const = 0;
  virtual void setIsHidden(bool value) = 0;
  // True when the layer's contents scale is not 0; setting stores 1.0 or 0.0.
  virtual bool isScalable() const = 0;
  virtual void setIsScalable(bool value) = 0;
  // True when the contents gravity keeps the aspect ratio by fitting; false stores the gravity
  // that fills and crops.
  virtual bool maintainAspectRatio() const = 0;
  virtual void setMaintainAspectRatio(bool value) = 0;
  virtual std::optional<KRColour> colour() const = 0;
  virtual void setColour(std::optional<KRColour> value) = 0;
  virtual float opacity() const = 0;
  virtual void setOpacity(float value) = 0;
  virtual KRRect rect() const = 0;
  virtual void setRect(const KRRect& value) = 0;
  // Expanded size in pixels.
  virtual std::int64_t expandedWidth() const = 0;
  virtual std::int64_t expandedHeight() const = 0;
};

}  // namespace kalvora
