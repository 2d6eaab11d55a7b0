// UUID: random (version 4) identifiers in their standard upper-case text form. Any thread.
#pragma once

#include <string>

namespace kalvora::platform {

// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"; drawn from the process random source (Random.h).
std::string makeUUIDString();

}  // namespace kalvora::platform
