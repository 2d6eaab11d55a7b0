// KRSessionManagerObserver: the host's observer of a session manager's initialisation.
//
// The library calls it only on the main thread, always through an asynchronous post, never
// inside the call that caused it. sessionDidInitialise is the only way the host receives the
// manager; the host must keep it from then on.
#pragma once

#include <memory>
#include <optional>

#include "kalvora/platform/Error.h"

namespace kalvora {

class KRSessionManager;
class KRStream;

class KRSessionManagerObserver {
 public:
  virtual ~KRSessionManagerObserver() = default;

  // Once, when initialisation succeeded or fell back to the failover URL. The stream may be
  // absent on the adapter path.
  virtual void sessionDidInitialise(std::shared_ptr<KRSessionManager> manager,
                                    std::shared_ptr<KRStream> stream) = 0;
  // Loading or redirect capture failed and no failover URL was configured.
  virtual void operationDidFailWithError(platform::ErrorPtr error) = 0;
  // Seconds, for observers that can tell the playhead; absent otherwise.
  virtual std::optional<double> playheadPosition() { return std::nullopt; }
};

}  // namespace kalvora
