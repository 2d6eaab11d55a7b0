#include "platform/LoopbackEndpoint.h"

namespace kalvora::platform {

// The endpoint itself is not built yet: every URL is opened as it is.
std::optional<std::string> LoopbackEndpoint::mapPlayerURL(std::string_view url) {
  (void)url;
  return std::nullopt;
}

}  // namespace kalvora::platform
