// Feeds arbitrary bytes to the small text helpers of the ad-document parsers: the time notation
// both ways, the percent and entity encodings, and cutting element texts out of a document.
//
// Checked: a time text always gives a finite number of seconds; a duration written as a time
// text reads back to within a millisecond; percent-encoding leaves only allowed characters and
// decodes back to valid UTF-8 input; entity encoding leaves no markup character; cut-out
// element texts are parts of the document.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/Encoding.h"
#include "base/KLParsingUtils.h"
#include "platform/PercentEncoding.h"

namespace {

using kalvora::KLParsingUtils;

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

void checkTimes(std::string_view text, const std::uint8_t* data, std::size_t size) {
  const double seconds = KLParsingUtils::timeStringToSeconds(text);
  if (!std::isfinite(seconds)) std::abort();

  if (size < sizeof(double)) return;
  double duration;
  std::memcpy(&duration, data, sizeof duration);
  const std::string written = KLParsingUtils::millisToTimeString(duration);
  if (written.empty() || written.size() > 80) std::abort();
  // Below a billion seconds a double still resolves the milliseconds comfortably.
  if (duration >= 0 && duration < 1e9) {
    const double back = KLParsingUtils::timeStringToSeconds(written);
    if (!(std::fabs(back - duration) < 0.0011)) std::abort();
  }
}

void checkEncodings(std::string_view text) {
  static constexpr std::string_view kReserved = "!*'();:@&=+$,/?#[]\" ";
  const std::string encoded = kalvora::kl_urlEncode(text);
  for (std::size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '%') {
      if (i + 2 >= encoded.size()) std::abort();
      if (!isHex(encoded[i + 1]) || !isHex(encoded[i + 2])) std::abort();
      i += 2;
      continue;
    }
    if (static_cast<unsigned char>(c) >= 0x80 || kReserved.find(c) != std::string_view::npos) {
      std::abort();
    }
  }
  const auto decoded = kalvora::kl_urlDecode(encoded);
  if (kalvora::platform::isValidUTF8(text)) {
    if (!decoded || *decoded != text) std::abort();
  } else if (decoded) {
    std::abort();
  }
  (void)kalvora::kl_urlDecode(text);

  const std::string xml = kalvora::kl_xmlEncode(text);
  if (xml.find_first_of("<>\"'") != std::string::npos) std::abort();
}

void checkMatches(std::string_view text) {
  for (std::string_view element : {"Extension", "Ad"}) {
    for (const auto& match : KLParsingUtils::matchesFromString(text, element)) {
      if (text.find(match) == std::string_view::npos) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkTimes(text, data, size);
  checkEncodings(text);
  checkMatches(text);
  return 0;
}
