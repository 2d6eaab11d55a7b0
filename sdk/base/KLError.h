// KLError: the factory of the library's own errors and their one-line text form.
//
// Stateless; any thread may call it. Failure reasons come from the host's string table under
// "ERR_CODE_<code>", falling back to the key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kalvora/KRError.h"
#include "kalvora/platform/Error.h"

namespace kalvora {

class KLError {
 public:
  KLError() = delete;

  // An error of the library's domain. Empty description or extra texts are left out.
  static platform::ErrorPtr errorFromCode(std::int64_t code,
                                          std::optional<std::string_view> description,
                                          std::optional<std::string_view> extra);
  // "Code:<code>[, Reason:...][, Description:...][, Extra:...]"
  static std::string errorToString(const platform::ErrorPtr& error);
};

}  // namespace kalvora
