// OrvButton: a button of the user-interface model: a title with a colour and an optional
// underline, sized to fit its title, and a touch-up-inside action.
//
// tap() stands for the viewer's touch: it runs the attached action, if any, at once. Main
// thread only.
#pragma once

#include <functional>
#include <string>

#include "orvcore/OrvView.h"

namespace orvcore {

struct OrvColor {
  double red = 0, green = 0, blue = 0, alpha = 1;
  static OrvColor white() { return {1, 1, 1, 1}; }
  bool operator==(const OrvColor&) const = default;
};

enum class OrvButtonType { system, custom };

class OrvButton : public OrvView {
 public:
  explicit OrvButton(OrvButtonType type = OrvButtonType::custom) : type_(type) {}

  OrvButtonType type() const { return type_; }
  // The title of the normal state.
  void setTitle(std::string title, OrvColor color, bool underlined);
  const std::string& title() const { return title_; }
  const OrvColor& titleColor() const { return titleColor_; }
  bool isUnderlined() const { return underlined_; }
  // A frame just large enough for the title.
  void sizeToFit();

  // The touch-up-inside action; one at a time, replaced by the next.
  void addTouchUpInsideAction(std::function<void()> action) { action_ = std::move(action); }
  void removeTouchUpInsideAction() { action_ = nullptr; }
  bool hasTouchUpInsideAction() const { return static_cast<bool>(action_); }
  void tap();

 private:
  OrvButtonType type_;
  std::string title_;
  OrvColor titleColor_;
  bool underlined_ = false;
  std::function<void()> action_;
};

}  // namespace orvcore
