// Helpers for the multi-line debug descriptions of adverts and creatives: one "label: value"
// line per field, values aligned, nested parts indented. Internal to the model; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "kalvora/platform/URL.h"
#include "model/KLReport.h"

namespace kalvora::description {

// Width of the label column, so values line up.
inline constexpr std::size_t kLabelWidth = 22;

void line(std::string& out, const std::string& indent, std::string_view text);
void field(std::string& out, const std::string& indent, std::string_view label,
           std::string_view value);
// Writes the field only when the value is present and not empty.
void optionalField(std::string& out, const std::string& indent, std::string_view label,
                   const std::optional<std::string>& value);
void optionalField(std::string& out, const std::string& indent, std::string_view label,
                   const std::optional<platform::URL>& value);
// Seconds with millisecond precision, "15.000 s".
std::string seconds(double value);
// "KREStartEvent  http://..." (or "(no URL)" for a stub report).
std::string report(const KLReport& report);

}  // namespace kalvora::description
