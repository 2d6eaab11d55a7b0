#include "base/Encoding.h"

#include "platform/PercentEncoding.h"

namespace kalvora {

namespace {

// Every 7-bit ASCII character except the reserved ones, which beacon parameter values must not
// carry unescaped. Never destroyed: beacons may still be encoded on the transfer thread while the
// process exits.
const std::string& allowedCharacters() {
  static const std::string& allowed = *new std::string([] {
    constexpr std::string_view kReserved = "!*'();:@&=+$,/?%#[]\" ";
    std::string characters;
    for (int c = 0; c < 0x80; ++c) {
      if (kReserved.find(static_cast<char>(c)) == std::string_view::npos) {
        characters += static_cast<char>(c);
      }
    }
    return characters;
  }());
  return allowed;
}

}  // namespace

std::string kl_urlEncode(std::string_view text) {
  return platform::percentEncode(text, allowedCharacters());
}

std::optional<std::string> kl_urlDecode(std::string_view text) {
  return platform::percentDecode(text);
}

std::string kl_xmlEncode(std::string_view text) {
  // One pass gives the same result as replacing the ampersand first and then the others: the
  // later entities contain no character that a later step replaces.
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        result += "&amp;";
        break;
      case '"':
        result += "&quot;";
        break;
      case '\'':
        result += "&#39;";
        break;
      case '>':
        result += "&gt;";
        break;
      case '<':
        result += "&lt;";
        break;
      default:
        result += c;
    }
  }
  return result;
}

}  // namespace kalvora
