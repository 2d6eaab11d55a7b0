/*
 * Builds debug text by appending to a string the caller owns. Both optionalField overloads go
 * through field, which pads the label and hands the finished text to line for the indent and
 * newline.
 */
#include "model/KLDescription.h"

#include <cstdio>

namespace kalvora::description {

void line(std::string& out, const std::string& indent, std::string_view text) {
  out += indent;
  out += text;
  out += '\n';
}

void field(std::string& out, const std::string& indent, std::string_view label,
           std::string_view value) {
  std::string text(label);
  text += ':';
  // "Duration:" has 9 characters and is padded to 22; a label that fills the column gets one space
  // instead, so it never runs into its value.
  if (text.size() < kLabelWidth)
    text.resize(kLabelWidth, ' ');
  else
    text += ' ';
  text += value;
  line(out, indent, text);
}

void optionalField(std::string& out, const std::string& indent, std::string_view label,
                   const std::optional<std::string>& value) {
  if (value && !value->empty()) field(out, indent, label, *value);
}

void optionalField(std::string& out, const std::string& indent, std::string_view label,
                   const std::optional<platform::URL>& value) {
  if (value) field(out, indent, label, value->absoluteString());
}

std::string seconds(double value) {
  char buffer[64];
  // At most 63 characters are kept, so a huge value is cut short instead of overrunning the
  // buffer.
  std::snprintf(buffer, sizeof buffer, "%.3f s", value);
  return buffer;
}

std::string report(const KLReport& report) {
  std::string text = KLReport::nameOfReportType(report.type());
  text += "  ";
  text += report.source() ? *report.source() : std::string("(no URL)");
  return text;
}

}  // namespace kalvora::description
