// KRSessionProperties: the host's configuration record for one stream.
//
// A plain copyable value. The session manager keeps its own copy of what the host passed and
// gives each session another, so later changes on either side stay where they were made. A
// record is not synchronised: one thread at a time may change it; copies are independent.
//
// The process-wide debug-flag word lives here too. Its operations are safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/platform/URL.h"

namespace kalvora {

class KRSessionProperties {
 public:
  static constexpr double kDefaultTimeout = 15.0;
  static constexpr std::int64_t kDefaultTargetDuration = 11;
  // The word's value in a fresh process.
  static constexpr std::uint64_t kInitialDebugFlags = 0x20230;

  KRSessionProperties() = default;
  KRSessionProperties(const KRSessionProperties&) = default;
  KRSessionProperties& operator=(const KRSessionProperties&) = default;

  // A new record holding the same values.
  std::shared_ptr<KRSessionProperties> copy() const {
    return std::make_shared<KRSessionProperties>(*this);
  }

  bool operator==(const KRSessionProperties&) const = default;

  // Seconds. The redirect capture's idle limit; truncated, the load and poll transfer limit.
  double timeout() const { return timeout_; }
  void setTimeout(double value) { timeout_ = value; }

  const std::optional<platform::URL>& failoverURL() const { return failoverURL_; }
  void setFailoverURL(std::optional<platform::URL> value) { failoverURL_ = std::move(value); }

  const std::optional<std::vector<std::string>>& vastUrlIgnorePatterns() const {
    return vastUrlIgnorePatterns_;
  }
  void setVastUrlIgnorePatterns(std::optional<std::vector<std::string>> value) {
    vastUrlIgnorePatterns_ = std::move(value);
  }

  bool isRedirectURL() const { return isRedirectURL_; }
  void setIsRedirectURL(bool value) { isRedirectURL_ = value; }

  bool useProxy() const { return useProxy_; }
  void setUseProxy(bool value) { useProxy_ = value; }

  bool keepProxyAlive() const { return keepProxyAlive_; }
  void setKeepProxyAlive(bool value) { keepProxyAlive_ = value; }

  bool forceHttpsPolling() const { return forceHttpsPolling_; }
  void setForceHttpsPolling(bool value) { forceHttpsPolling_ = value; }

  const std::optional<std::string>& analyticsUserAgent() const { return analyticsUserAgent_; }
  void setAnalyticsUserAgent(std::optional<std::string> value) {
    analyticsUserAgent_ = std::move(value);
  }

  const std::optional<std::string>& redirectUserAgent() const { return redirectUserAgent_; }
  void setRedirectUserAgent(std::optional<std::string> value) {
    redirectUserAgent_ = std::move(value);
  }

  // Seconds.
  std::int64_t targetDuration() const { return targetDuration_; }
  // A value under 1 s gives the default: watchdogs and polls of 0 s would make a busy timer.
  void setTargetDuration(std::int64_t value) {
    targetDuration_ = value < 1 ? kDefaultTargetDuration : value;
  }

  // Kept for hosts that set it; the library does not read it.
  const std::optional<std::vector<std::string>>& csmPatterns() const { return csmPatterns_; }
  void setCsmPatterns(std::optional<std::vector<std::string>> value) {
    csmPatterns_ = std::move(value);
  }

  // Off by default: the VAST and VMAP parsers stop at an element outside their tables. On,
  // they pass by such an element with everything inside it, so that documents of newer format
  // versions still give their adverts; malformed XML is refused either way.
  bool skipUnknownAdElements() const { return skipUnknownAdElements_; }
  void setSkipUnknownAdElements(bool value) { skipUnknownAdElements_ = value; }

  // The process-wide debug-flag word. Reads and changes are atomic, so concurrent adds never
  // lose bits.
  static std::uint64_t debugFlags();
  static void setDebugFlags(std::uint64_t flags);
  static void addDebugFlags(std::uint64_t flags);

 private:
  double timeout_ = kDefaultTimeout;
  std::optional<platform::URL> failoverURL_;
  std::optional<std::vector<std::string>> vastUrlIgnorePatterns_;
  bool isRedirectURL_ = false;
  bool useProxy_ = false;
  bool keepProxyAlive_ = false;
  bool forceHttpsPolling_ = false;
  std::optional<std::string> analyticsUserAgent_;
  std::optional<std::string> redirectUserAgent_;
  std::int64_t targetDuration_ = kDefaultTargetDuration;
  std::optional<std::vector<std::string>> csmPatterns_;
  bool skipUnknownAdElements_ = false;
};

}  // namespace kalvora
