#include "orvcore/OrvButton.h"

namespace orvcore {

namespace {

// A plain text metric: every character as wide as the next, on one line.
constexpr double kCharacterWidth = 8;
constexpr double kLineHeight = 18;
constexpr double kHorizontalPadding = 8;
constexpr double kVerticalPadding = 6;

std::size_t characterCount(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;  // UTF-8 continuation bytes belong to the character before
  }
  return count;
}

}  // namespace

void OrvButton::setTitle(std::string title, OrvColor color, bool underlined) {
  title_ = std::move(title);
  titleColor_ = color;
  underlined_ = underlined;
}

void OrvButton::sizeToFit() {
  frame.width =
      static_cast<double>(characterCount(title_)) * kCharacterWidth + 2 * kHorizontalPadding;
  frame.height = kLineHeight + 2 * kVerticalPadding;
}

void OrvButton::tap() {
  // A copy, so that an action which replaces or removes itself finishes safely.
  const auto action = action_;
  if (action) action();
}

}  // namespace orvcore
