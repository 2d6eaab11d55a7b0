// KLSessionProviderDelegate: how every load and poll operation reports back.
//
// The reporting operations are always called on the main thread. vastUrlIgnoreList is asked on
// a transfer's completion thread and requestTimeout on an operation-queue thread, so their
// answers must be safe to give from there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/platform/Error.h"

namespace kalvora {

class KLSessionProviderDelegate {
 public:
  virtual ~KLSessionProviderDelegate() = default;

  // Live and live-pause loads.
  virtual void requestingLiveSessionDidParseData() = 0;
  virtual void requestingLiveSessionDidFailWithError(platform::ErrorPtr error) = 0;
  // On-demand and start-over loads.
  virtual void requestingNonLinearSessionDidParseData() = 0;
  virtual void requestingNonLinearSessionDidFailWithError(platform::ErrorPtr error) = 0;

  // Polls; retry is the delay before the next poll, in whole seconds.
  virtual void pollingForVASTResponseDidParseData(std::optional<std::string> payload,
                                                  std::int64_t retry) = 0;
  virtual void pollingForVASTResponseDidFailWithError(platform::ErrorPtr error) = 0;
  virtual void pollingForVMAPResponseDidParseData(std::optional<std::string> payload,
                                                  std::int64_t retry) = 0;
  virtual void pollingForVMAPResponseDidFailWithError(platform::ErrorPtr error) = 0;
  virtual void pollingLivePauseDidComplete(std::int64_t retry) = 0;
  virtual void pollingLivePauseDidFailWithError(platform::ErrorPtr error) = 0;

  // Patterns of VAST tracking URLs whose beacons are dropped.
  virtual std::optional<std::vector<std::string>> vastUrlIgnoreList() = 0;
  // Transfer time limit in whole seconds.
  virtual std::int64_t requestTimeout() = 0;
};

}  // namespace kalvora
