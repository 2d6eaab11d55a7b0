/*
 * Errors hold a domain, a numeric code and a string dictionary; both description methods read that
 * dictionary through value(), and makeError hands the result out as a shared pointer to const.
 */
#include "kalvora/platform/Error.h"

namespace kalvora::platform {

Error::Error(std::string domain, std::int64_t code, UserInfo userInfo)
    : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

std::optional<std::string> Error::value(std::string_view key) const {
  auto it = userInfo_.find(key);
  if (it == userInfo_.end()) return std::nullopt;
  return it->second;
}

std::string Error::localizedDescription() const {
  // A supplied description wins; otherwise domain "net" with code -3 gives "The operation couldn't
  // be completed. (net error -3.)".
  if (auto description = value(kErrorDescriptionKey)) return *description;
  return "The operation couldn't be completed. (" + domain_ + " error " + std::to_string(code_) +
         ".)";
}

std::optional<std::string> Error::localizedFailureReason() const {
  return value(kErrorFailureReasonKey);
}

ErrorPtr makeError(std::string domain, std::int64_t code, Error::UserInfo userInfo) {
  return std::make_shared<const Error>(std::move(domain), code, std::move(userInfo));
}

}  // namespace kalvora::platform
