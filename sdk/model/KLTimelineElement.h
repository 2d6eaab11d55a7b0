// KLTimelineElement: a timeline marker with an end and a title; the base of ad breaks and
// adverts. No locking of its own, like every model object.
#pragma once

#include <optional>
#include <string>

#include "model/KLTimelineMarker.h"

namespace kalvora {

class KLTimelineElement : public KLTimelineMarker {
 public:
  KLTimelineElement() = default;
  explicit KLTimelineElement(double timestamp) : KLTimelineMarker(timestamp) {}

  // Seconds on the stream timeline.
  double end() const { return end_; }
  void setEnd(double value) { end_ = value; }
  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> value) { title_ = std::move(value); }

 private:
  double end_ = 0;
  std::optional<std::string> title_;
};

}  // namespace kalvora
