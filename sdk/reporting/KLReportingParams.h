// KLReportingParams: the macro values of one beacon send.
//
// A plain immutable value: the User-Agent header of the send and the texts that fill the
// playhead, asset and break-duration macros. A field left absent leaves its macro in the URL
// as written. Safe to share and read from any thread.
#pragma once

#include <optional>
#include <string>

namespace kalvora {

class KLReportingParams {
 public:
  // No User-Agent and no macro values.
  KLReportingParams() = default;
  // The User-Agent only, as error beacons use it.
  explicit KLReportingParams(std::optional<std::string> userAgent);
  // playhead and breakDuration are time texts (HH:MM:SS.mmm); asset is the media file URL.
  KLReportingParams(std::optional<std::string> userAgent, std::optional<std::string> playhead,
                    std::optional<std::string> asset, std::optional<std::string> breakDuration);

  const std::optional<std::string>& userAgent() const { return userAgent_; }
  const std::optional<std::string>& playhead() const { return playhead_; }
  const std::optional<std::string>& assetUri() const { return assetUri_; }
  const std::optional<std::string>& breakDuration() const { return breakDuration_; }

  // The fields percent-encoded for a URL, absent where the field is.
  std::optional<std::string> encodedPlayhead() const;
  std::optional<std::string> encodedAssetUri() const;
  std::optional<std::string> encodedBreakDuration() const;

 private:
  std::optional<std::string> userAgent_;
  std::optional<std::string> playhead_;
  std::optional<std::string> assetUri_;
  std::optional<std::string> breakDuration_;
};

}  // namespace kalvora
