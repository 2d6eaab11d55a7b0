/*
 * Keeps the texts of one beacon send as given and percent-encodes them only when an encoded getter
 * is called, so both forms are available and nothing encoded is stored.
 */
#include "reporting/KLReportingParams.h"

#include "base/Encoding.h"

namespace kalvora {

namespace {

std::optional<std::string> encoded(const std::optional<std::string>& text) {
  // Absence must pass through: the reports manager leaves a macro without a value as written,
  // whereas an empty text counts as a value.
  if (!text) return std::nullopt;
  return kl_urlEncode(*text);
}

}  // namespace

KLReportingParams::KLReportingParams(std::optional<std::string> userAgent)
    : userAgent_(std::move(userAgent)) {}

KLReportingParams::KLReportingParams(std::optional<std::string> userAgent,
                                     std::optional<std::string> playhead,
                                     std::optional<std::string> asset,
                                     std::optional<std::string> breakDuration)
    : userAgent_(std::move(userAgent)),
      playhead_(std::move(playhead)),
      assetUri_(std::move(asset)),
      breakDuration_(std::move(breakDuration)) {}

std::optional<std::string> KLReportingParams::encodedPlayhead() const { return encoded(playhead_); }
std::optional<std::string> KLReportingParams::encodedAssetUri() const { return encoded(assetUri_); }
std::optional<std::string> KLReportingParams::encodedBreakDuration() const {
  return encoded(breakDuration_);
}

}  // namespace kalvora
