#include "platform/Numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace kalvora::platform {

namespace {

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Skips leading blanks and takes an optional sign; returns whether the number is negative.
bool takeSign(std::string_view& text) {
  std::size_t i = 0;
  while (i < text.size() && isBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  text.remove_prefix(i);
  return negative;
}

// The leading decimal digits as a magnitude, saturated at `limit`.
std::uint64_t leadingMagnitude(std::string_view text, std::uint64_t limit) {
  std::uint64_t value = 0;
  for (char c : text) {
    if (!isDigit(c)) break;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (limit - digit) / 10) return limit;
    value = value * 10 + digit;
  }
  return value;
}

template <typename Int>
Int readSigned(std::string_view text) {
  const bool negative = takeSign(text);
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<Int>::max());
  // The negative range is one larger than the positive one.
  const std::uint64_t magnitude = leadingMagnitude(text, negative ? max + 1 : max);
  if (!negative) return static_cast<Int>(magnitude);
  if (magnitude == max + 1) return std::numeric_limits<Int>::min();
  return static_cast<Int>(-static_cast<Int>(magnitude));
}

// Reads digits [. digits] [e [sign] digits] with at least one mantissa digit, the way strtod
// does in the C locale but without its hexadecimal, infinity and NaN forms, which are not
// numbers in documents.
template <typename Float>
Float readDecimal(std::string_view text) {
  const bool negative = takeSign(text);
  std::size_t i = 0;
  std::size_t mantissaDigits = 0;
  long long firstSignificant = 0;  // decimal position of the first non-zero digit, for overflow
  bool seenSignificant = false;
  long long integerDigits = 0;
  while (i < text.size() && isDigit(text[i])) {
    if (!seenSignificant && text[i] != '0') {
      seenSignificant = true;
      firstSignificant = integerDigits;
    }
    ++integerDigits, ++mantissaDigits, ++i;
  }
  long long fractionDigits = 0;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) {
      if (!seenSignificant && text[i] != '0') {
        seenSignificant = true;
        firstSignificant = integerDigits + fractionDigits;
      }
      ++fractionDigits, ++mantissaDigits, ++i;
    }
  }
  if (mantissaDigits == 0) return Float(0);
  std::size_t end = i;
  long long exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    std::size_t j = i + 1;
    bool negativeExponent = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) negativeExponent = text[j++] == '-';
    if (j < text.size() && isDigit(text[j])) {
      while (j < text.size() && isDigit(text[j])) {
        if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[j] - '0');
        ++j;
      }
      if (negativeExponent) exponent = -exponent;
      end = j;
    }
  }
  Float value{};
  const auto result = std::from_chars(text.data(), text.data() + end, value);
  if (result.ec == std::errc::result_out_of_range) {
    // The magnitude is about 10^(digits before the first significant one, counted from the
    // decimal point, plus the exponent): far above one overflows, far below underflows.
    const long long magnitude = integerDigits - firstSignificant + exponent;
    value = magnitude > 0 ? std::numeric_limits<Float>::infinity() : Float(0);
  } else if (result.ec != std::errc()) {
    value = Float(0);
  }
  return negative ? -value : value;
}

}  // namespace

std::int64_t readInteger(std::string_view text) { return readSigned<std::int64_t>(text); }
std::int32_t readInt32(std::string_view text) { return readSigned<std::int32_t>(text); }
double readDouble(std::string_view text) { return readDecimal<double>(text); }
float readFloat(std::string_view text) { return readDecimal<float>(text); }

}  // namespace kalvora::platform
