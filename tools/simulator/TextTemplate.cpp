/*
 * Splits a text once into literal pieces and placeholder slots, so that render only has to join
 * them with the values of a request. Both factories go through build and differ in one point:
 * parse passes an error text and fails on an unknown placeholder, while literal passes none and
 * keeps it as text.
 */
#include "tools/simulator/TextTemplate.h"

#include <algorithm>

namespace kalvora::simulator {

namespace {

bool isPlaceholderName(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

std::optional<TextTemplate> TextTemplate::parse(std::string_view text, std::string& error) {
  return build(text, &error);
}

// Dereferencing is sound because build returns no value only when it has an error text to fill.
TextTemplate TextTemplate::literal(std::string_view text) { return *build(text, nullptr); }

std::optional<TextTemplate> TextTemplate::build(std::string_view text, std::string* error) {
  TextTemplate result;
  // Adjacent literal text is merged into one piece and empty text adds none, so a template has no
  // pieces exactly when its source text is empty.
  auto addText = [&result](std::string_view piece) {
    if (piece.empty()) return;
    if (!result.pieces_.empty() && result.pieces_.back().slot == Slot::Text) {
      result.pieces_.back().text += piece;
    } else {
      result.pieces_.push_back({Slot::Text, std::string(piece)});
    }
  };
  std::size_t position = 0;
  // The first "}}" after the last "{{" looked at. It stays the answer for every later "{{" before
  // it, so a text full of "{{" is scanned once rather than once per "{{".
  std::size_t close = 0;
  while (position < text.size()) {
    const std::size_t open = text.find("{{", position);
    if (open == std::string_view::npos) break;
    if (close < open + 2) close = text.find("}}", open + 2);
    // Without a closing "}}" no further placeholder is possible, and the remainder is added as
    // text after the loop.
    if (close == std::string_view::npos) break;
    const std::string_view name = text.substr(open + 2, close - open - 2);
    // Only {{UPPER_CASE}} is a placeholder; other braces are ordinary text.
    if (!isPlaceholderName(name)) {
      // Only the "{{" is consumed, because a real placeholder may start inside the rejected name:
      // "{{ {{BASE}}" yields the text "{{ " followed by the Base slot.
      addText(text.substr(position, open + 2 - position));
      position = open + 2;
      continue;
    }
    addText(text.substr(position, open - position));
    if (name == "BASE") {
      result.pieces_.push_back({Slot::Base, {}});
    } else if (name == "HOST") {
      result.pieces_.push_back({Slot::Host, {}});
    } else if (name == "SCENARIO") {
      result.pieces_.push_back({Slot::Scenario, {}});
    } else if (name == "SESSION") {
      result.pieces_.push_back({Slot::Session, {}});
    } else if (error) {
      *error = "unknown placeholder {{" + std::string(name) +
               "}} (expected {{BASE}}, {{HOST}}, {{SCENARIO}} or {{SESSION}})";
      return std::nullopt;
    } else {
      addText(text.substr(open, close + 2 - open));
    }
    position = close + 2;
  }
  addText(text.substr(std::min(position, text.size())));
  return result;
}

// Values are inserted as they are and the result is not scanned again, so a value that contains
// "{{SESSION}}" stays unchanged.
std::string TextTemplate::render(const TemplateValues& values) const {
  std::string out;
  for (const Piece& piece : pieces_) {
    switch (piece.slot) {
      case Slot::Text:
        out += piece.text;
        break;
      case Slot::Base:
        out += values.base;
        break;
      case Slot::Host:
        out += values.host;
        break;
      case Slot::Scenario:
        out += values.scenario;
        break;
      case Slot::Session:
        out += values.session;
        break;
    }
  }
  return out;
}

}  // namespace kalvora::simulator
