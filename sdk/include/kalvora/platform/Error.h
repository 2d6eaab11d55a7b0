// Error: the value in which every failure of the platform and the library travels.
//
// An error has a domain (who raised it), a numeric code and a user-info map of texts.
// Errors are immutable once made and are shared as ErrorPtr, so any thread may read them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kalvora::platform {

// User-info keys that every error may carry.
inline constexpr std::string_view kErrorDescriptionKey = "description";
inline constexpr std::string_view kErrorFailureReasonKey = "failureReason";

// Domains of the platform's own errors.
inline constexpr std::string_view kTransferErrorDomain = "kalvora.platform.transfer";
inline constexpr std::string_view kXMLErrorDomain = "kalvora.platform.xml";
inline constexpr std::string_view kRegexErrorDomain = "kalvora.platform.regex";

// Codes of the transfer domain. They classify what went wrong; the underlying engine's own
// code and text are kept under kErrorFailureReasonKey and kErrorDescriptionKey.
enum TransferErrorCode : std::int64_t {
  kTransferErrorUnknown = -1,
  kTransferErrorCancelled = -999,
  kTransferErrorBadURL = -1000,
  kTransferErrorTimedOut = -1001,
  kTransferErrorUnsupportedURL = -1002,
  kTransferErrorCannotFindHost = -1003,
  kTransferErrorCannotConnectToHost = -1004,
  kTransferErrorNetworkConnectionLost = -1005,
  kTransferErrorTooManyRedirects = -1007,
  kTransferErrorBadServerResponse = -1011,
  kTransferErrorCannotDecodeContentData = -1016,
  kTransferErrorDataLengthExceedsMaximum = -1103,  // a body larger than the session allows
  kTransferErrorSecureConnectionFailed = -1200,
};

class Error {
 public:
  using UserInfo = std::map<std::string, std::string, std::less<>>;

  Error(std::string domain, std::int64_t code, UserInfo userInfo = {});

  const std::string& domain() const { return domain_; }
  std::int64_t code() const { return code_; }
  const UserInfo& userInfo() const { return userInfo_; }

  // The entry for a key, absent when the map has none.
  std::optional<std::string> value(std::string_view key) const;
  // The description entry, or a generic text naming domain and code when there is none.
  std::string localizedDescription() const;
  std::optional<std::string> localizedFailureReason() const;

 private:
  std::string domain_;
  std::int64_t code_;
  UserInfo userInfo_;
};

using ErrorPtr = std::shared_ptr<const Error>;

ErrorPtr makeError(std::string domain, std::int64_t code, Error::UserInfo userInfo = {});

}  // namespace kalvora::platform
