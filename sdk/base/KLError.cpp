/*
 * Builds errors whose user info holds a reason looked up by code plus optional texts, and flattens
 * an error into one line for reading. Both directions go through the string table.
 */
#include "base/KLError.h"

#include "kalvora/platform/LocalizedStrings.h"

namespace kalvora {

platform::ErrorPtr KLError::errorFromCode(std::int64_t code,
                                          std::optional<std::string_view> description,
                                          std::optional<std::string_view> extra) {
  platform::Error::UserInfo info;
  // The reason is looked up once, here, so the error carries the resulting text and not the bare
  // code.
  info.emplace(std::string(platform::kErrorFailureReasonKey),
               platform::LocalizedStrings::lookup("ERR_CODE_" + std::to_string(code)));
  if (description && !description->empty()) {
    info.emplace(std::string(platform::kErrorDescriptionKey), std::string(*description));
  }
  if (extra && !extra->empty()) {
    info.emplace(std::string(kKlExtraErrorKey), std::string(*extra));
  }
  return platform::makeError(std::string(kKRErrorDomain), code, std::move(info));
}

std::string KLError::errorToString(const platform::ErrorPtr& error) {
  if (!error) return "Code:0";
  std::string text = "Code:" + std::to_string(error->code());
  if (auto reason = error->localizedFailureReason(); reason && !reason->empty()) {
    // Looked up again, so that a reason which is itself a table key is also translated. Code 7
    // with no table entry and no other texts starts as "Code:7, Reason:ERR_CODE_7".
    text += ", Reason:" + platform::LocalizedStrings::lookup(*reason);
  }
  if (auto description = error->localizedDescription(); !description.empty()) {
    text += ", Description:" + platform::LocalizedStrings::lookup(description);
  }
  // Unlike the reason and description, this text is printed as stored.
  if (auto extra = error->value(kKlExtraErrorKey); extra && !extra->empty()) {
    text += ", Extra:" + *extra;
  }
  return text;
}

}  // namespace kalvora
