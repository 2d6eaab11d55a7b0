// KLReportsDelegate: an optional receiver of beacon send outcomes.
//
// Installed on the shared reports manager (setDelegate), which holds it weakly. The library
// installs none; tests and diagnostics do. timeout() is asked on the sending thread when a
// send starts; the outcome calls come on the transfer system's threads, several at once and in
// any order, so an implementation must be thread-safe.
#pragma once

#include <cstdint>
#include <memory>

#include "kalvora/platform/Error.h"

namespace kalvora {

class KLReport;

class KLReportsDelegate {
 public:
  virtual ~KLReportsDelegate() = default;

  // Whole seconds; the time-out of each whole transfer.
  virtual std::int64_t timeout() = 0;
  // The beacon was answered with a status from 200 to 299 (after followed redirects).
  virtual void reportDidSendSuccessfully(const std::shared_ptr<KLReport>& report) = 0;
  // The beacon failed: error is the transport error, or absent when the transfer worked but the
  // status was outside 200 to 299.
  virtual void report(const std::shared_ptr<KLReport>& report, platform::ErrorPtr error) = 0;
};

}  // namespace kalvora
