// KLParsingUtils: small stateless helpers shared by the ad-document parsers and the sessions.
//
// Tag-list checks for elements the parsers pass over or skip, the error-code macro of error
// URLs, conversion between the HH:MM:SS(.mmm) time notation of ad documents and seconds, and
// cutting the raw text of elements out of a document without parsing it.
//
// Holds no state and takes no locks; every operation may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora {

class KLParsingUtils {
 public:
  KLParsingUtils() = delete;

  // Whether the list holds the element name exactly (case-sensitive, prefix included).
  static bool isIgnoredTag(std::string_view name, const std::vector<std::string>& taglist);
  static bool isIgnoreBlockTag(std::string_view name, const std::vector<std::string>& taglist);

  // Every "[ERRORCODE]" of the URL text replaced by the code in decimal; the text unchanged
  // without the macro.
  static std::string resolveErrorUrl(std::string_view url, std::int32_t code);

  // Every occurrence of `of` replaced by `with`, left to right, in one pass (replacing in place
  // would move the rest of the text at every occurrence: quadratic on texts from outside that
  // repeat a macro many times). An empty `of` changes nothing.
  static std::string replacingOccurrences(std::string_view text, std::string_view of,
                                          std::string_view with);

  // Told which element and attribute made a parser give up. Has no effect on any parser.
  static void logParsingError(std::string_view element, std::string_view attribute);

  // Seconds of an HH:MM:SS or HH:MM:SS.mmm text; 0 for anything not of three ":" fields. The
  // part after the point counts milliseconds and is added in single precision, so 00:00:01.123
  // gives 1.12300000339746475. Fields are not range-checked; huge values saturate.
  static double timeStringToSeconds(std::string_view text);
  static double timeStringToSeconds(const std::string& text) {
    return timeStringToSeconds(std::string_view(text));
  }
  static double timeStringToSeconds(const char* text) {
    return text ? timeStringToSeconds(std::string_view(text)) : 0.0;
  }
  static double timeStringToSeconds(const std::optional<std::string>& text) {
    return text ? timeStringToSeconds(std::string_view(*text)) : 0.0;
  }

  // A duration in seconds as HH:MM:SS.mmm (hours not reduced, so 360000 gives
  // 100:00:00.000). Not-a-number gives 00:00:00.000; values beyond the 64-bit range saturate.
  static std::string millisToTimeString(double seconds);

  // The whole text of every element whose opening tag starts with the name (ignoring case),
  // up to and including the first following closing tag of exactly that name, in document
  // order. Empty when there is none or the name does not make a valid expression.
  static std::vector<std::string> matchesFromString(std::string_view text,
                                                    std::string_view element);
};

}  // namespace kalvora
