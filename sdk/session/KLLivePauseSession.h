// KLLivePauseSession: a live stream that the viewer may pause, within a moving window that the
// service keeps. Loaded from its master playlist like a live stream, its breaks arrive by VMAP
// polls. The window dates are set by the VMAP parser. Threads: as KLNonLinearSession.
#pragma once

#include <optional>

#include "kalvora/platform/Date.h"
#include "session/KLNonLinearSession.h"

namespace kalvora {

class KLLivePauseSession : public KLNonLinearSession {
 public:
  KLLivePauseSession();
  ~KLLivePauseSession() override;

  // Start of the first window seen; never moved afterwards.
  const std::optional<platform::Date>& pdtInitial() const { return pdtInitial_; }
  void setPdtInitial(std::optional<platform::Date> value) { pdtInitial_ = value; }
  // Start and end of the current window.
  const std::optional<platform::Date>& pdtStart() const { return pdtStart_; }
  void setPdtStart(std::optional<platform::Date> value) { pdtStart_ = value; }
  const std::optional<platform::Date>& pdtEnd() const { return pdtEnd_; }
  void setPdtEnd(std::optional<platform::Date> value) { pdtEnd_ = value; }

  // KRStream: the window in seconds since pdtInitial (0 until the first window is known).
  std::string streamIdentifier() const override;
  std::int64_t playbackMode() const override;
  std::optional<platform::Date> streamStart() const override;
  double streamWindowStart() const override;
  double streamWindowEnd() const override;
  double streamWindowSize() const override;
  double streamDuration() const override;
  bool isFailover() const override;
  bool hasPrerollAdBreak() const override;
  bool hasPostrollAdBreak() const override;

 private:
  std::optional<platform::Date> pdtInitial_;
  std::optional<platform::Date> pdtStart_;
  std::optional<platform::Date> pdtEnd_;
};

}  // namespace kalvora
