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

  // Seconds on the stream timeline. Moving an element leaves dueTimeChanges alone: with
  // thousands of sessions, one that starts an advert would otherwise make all the others look
  // at their markers again.
  void setStart(double value) { setStartKeepingDueTimes(value); }
  double end() const { return end_; }
  void setEnd(double value) { end_ = value; }
  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> value) { title_ = std::move(value); }

 private:
  double end_ = 0;
  std::optional<std::string> title_;
};

}  // namespace kalvora
