// Encoding: percent- and entity-encoding of texts for beacon URLs and documents.
//
// kl_urlEncode percent-encodes every byte that is not an allowed character (upper-case hex):
// the ASCII characters ! * ' ( ) ; : @ & = + $ , / ? % # [ ] " and space, and every byte
// outside 7-bit ASCII. kl_urlDecode undoes any %XX and reads the bytes as UTF-8; absent when an
// escape is malformed or the bytes are not UTF-8 ("+" stays "+"). kl_xmlEncode replaces & " ' >
// and < by entities, the ampersand first so that later entities are not encoded again.
//
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kalvora {

std::string kl_urlEncode(std::string_view text);
std::optional<std::string> kl_urlDecode(std::string_view text);
std::string kl_xmlEncode(std::string_view text);

}  // namespace kalvora
