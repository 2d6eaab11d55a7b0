// KRDisplayLayer: the drawable layer that holds a non-linear creative's display properties.
//
// A plain value holder with the properties a host's view layer needs (hidden flag, contents
// scale and gravity, background colour, opacity, bounds). A host takes it from
// KRUIProperties::layer() and mirrors or attaches it in its own view hierarchy; the library only
// stores values in it. Not synchronised: read and change it on the main thread once the advert
// has been handed to the host.
#pragma once

#include <optional>

namespace kalvora {

struct KRRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const KRRect&) const = default;
};

// Components from 0 to 1.
struct KRColour {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;
  bool operator==(const KRColour&) const = default;
};

// How the layer's contents fill its bounds.
enum class KRContentsGravity {
  kResize,            // stretched to the bounds
  kResizeAspect,      // scaled to fit, aspect ratio kept
  kResizeAspectFill,  // scaled to fill, aspect ratio kept, cropped
};

class KRDisplayLayer {
 public:
  bool isHidden() const { return isHidden_; }
  void setIsHidden(bool value) { isHidden_ = value; }
  double contentsScale() const { return contentsScale_; }
  void setContentsScale(double value) { contentsScale_ = value; }
  KRContentsGravity contentsGravity() const { return contentsGravity_; }
  void setContentsGravity(KRContentsGravity value) { contentsGravity_ = value; }
  // Absent: no colour.
  const std::optional<KRColour>& backgroundColour() const { return backgroundColour_; }
  void setBackgroundColour(std::optional<KRColour> value) { backgroundColour_ = value; }
  float opacity() const { return opacity_; }
  void setOpacity(float value) { opacity_ = value; }
  const KRRect& bounds() const { return bounds_; }
  void setBounds(const KRRect& value) { bounds_ = value; }

 private:
  bool isHidden_ = false;
  double contentsScale_ = 1.0;
  KRContentsGravity contentsGravity_ = KRContentsGravity::kResize;
  std::optional<KRColour> backgroundColour_;
  float opacity_ = 1.0f;
  KRRect bounds_;
};

}  // namespace kalvora
