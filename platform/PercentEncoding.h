// Percent-encoding of texts, for building and reading URLs. Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kalvora::platform {

// Replaces every byte of the UTF-8 text that is not in `allowed` (ASCII characters) by %XX with
// upper-case hexadecimal digits. Bytes outside 7-bit ASCII are always encoded.
std::string percentEncode(std::string_view text, std::string_view allowed);
// Replaces every %XX by its byte. Absent when a % is not followed by two hexadecimal digits or
// the decoded bytes are not valid UTF-8.
std::optional<std::string> percentDecode(std::string_view text);
// Whether the bytes are well-formed UTF-8.
bool isValidUTF8(std::string_view bytes);

}  // namespace kalvora::platform
