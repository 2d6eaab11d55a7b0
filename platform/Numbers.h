// Lenient number reading of the C locale, used on document and tag values. Stateless; any thread.
//
// Leading blanks are skipped, an optional sign is taken, then the longest leading number; the
// rest is ignored. Text without a leading number reads as 0. Out-of-range integers saturate.
#pragma once

#include <cstdint>
#include <string_view>

namespace kalvora::platform {

std::int64_t readInteger(std::string_view text);
std::int32_t readInt32(std::string_view text);  // the 32-bit reading, saturating
double readDouble(std::string_view text);
float readFloat(std::string_view text);

}  // namespace kalvora::platform
