// KLUIProperties: the display properties of a non-linear creative, kept in a display layer that
// a host may attach to its views (KRUIProperties). A new object is hidden, not scalable, keeps
// the aspect ratio, has size 0 and no colour. Not synchronised; see KRUIProperties.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "kalvora/KRUIProperties.h"

namespace kalvora {

class KLUIProperties : public KRUIProperties {
 public:
  KLUIProperties();

  std::shared_ptr<KRDisplayLayer> layer() const override { return layer_; }

  bool isHidden() const override;
  void setIsHidden(bool value) override;
  bool isScalable() const override;
  void setIsScalable(bool value) override;
  bool maintainAspectRatio() const override;
  void setMaintainAspectRatio(bool value) override;
  std::optional<KRColour> colour() const override;
  void setColour(std::optional<KRColour> value) override;
  float opacity() const override;
  void setOpacity(float value) override;
  KRRect rect() const override;
  void setRect(const KRRect& value) override;

  std::int64_t expandedWidth() const override { return expWidth_; }
  std::int64_t expandedHeight() const override { return expHeight_; }
  std::int64_t expWidth() const { return expWidth_; }
  void setExpWidth(std::int64_t value) { expWidth_ = value; }
  std::int64_t expHeight() const { return expHeight_; }
  void setExpHeight(std::int64_t value) { expHeight_ = value; }

 private:
  std::shared_ptr<KRDisplayLayer> layer_;
  std::int64_t expWidth_ = 0;
  std::int64_t expHeight_ = 0;
};

}  // namespace kalvora
