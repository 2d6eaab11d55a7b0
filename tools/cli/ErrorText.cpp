/*
 * Turns errors into text that people and scripts can read. Two constant tables pair numeric codes
 * with names, one for the library's error domain and one for the transfer domain; the library
 * table also holds the wording handed to the library as its string table. An error passes through
 * fromError, which finds the name by domain and code, joins reason, extra text and description
 * into one message, and escapes the result with printable. The finished report is then rendered as
 * JSON or as a line of text. installErrorTexts must run before fromError, because the wording of
 * library errors is looked up in the table it sets.
 */
#include "tools/cli/ErrorText.h"

#include <cstdio>

#include "kalvora/KRError.h"
#include "kalvora/platform/LocalizedStrings.h"

namespace kalvora::cli {

namespace {

// The views point at string literals, so entries stay valid for the whole run and find can hand
// out pointers to them.
struct CodeText {
  std::int64_t code;
  std::string_view name;
  std::string_view text;  // the failure reason in words; empty for the transfer domain
};

// Keep in step with KRError.h.
constexpr CodeText kLibraryCodes[] = {
    {KRErrorNoUsableBody, "KRErrorNoUsableBody", "the answer held no usable document"},
    {KRErrorNoVASTData, "KRErrorNoVASTData", "the VAST answer could not be used"},
    {KRErrorPlayerAlreadySet, "KRErrorPlayerAlreadySet", "that player is already set"},
    {KRErrorBadStatus, "KRErrorBadStatus",
     "the server answered with an HTTP status outside 200-299"},
    {KRErrorRedirectNotCaptured, "KRErrorRedirectNotCaptured",
     "the URL did not answer with a redirect"},
    {KRErrorNotAvailable, "KRErrorNotAvailable", "this build of the library does not provide that"},
};

// Keep in step with platform/Error.h.
constexpr CodeText kTransferCodes[] = {
    {platform::kTransferErrorUnknown, "kTransferErrorUnknown", ""},
    {platform::kTransferErrorCancelled, "kTransferErrorCancelled", ""},
    {platform::kTransferErrorBadURL, "kTransferErrorBadURL", ""},
    {platform::kTransferErrorTimedOut, "kTransferErrorTimedOut", ""},
    {platform::kTransferErrorUnsupportedURL, "kTransferErrorUnsupportedURL", ""},
    {platform::kTransferErrorCannotFindHost, "kTransferErrorCannotFindHost", ""},
    {platform::kTransferErrorCannotConnectToHost, "kTransferErrorCannotConnectToHost", ""},
    {platform::kTransferErrorNetworkConnectionLost, "kTransferErrorNetworkConnectionLost", ""},
    {platform::kTransferErrorTooManyRedirects, "kTransferErrorTooManyRedirects", ""},
    {platform::kTransferErrorBadServerResponse, "kTransferErrorBadServerResponse", ""},
    {platform::kTransferErrorCannotDecodeContentData, "kTransferErrorCannotDecodeContentData", ""},
    {platform::kTransferErrorDataLengthExceedsMaximum, "kTransferErrorDataLengthExceedsMaximum",
     ""},
    {platform::kTransferErrorSecureConnectionFailed, "kTransferErrorSecureConnectionFailed", ""},
};

// N is deduced from the array, so one function searches both tables although their lengths differ.
// An unknown code gives a null pointer.
template <std::size_t N>
const CodeText* find(const CodeText (&codes)[N], std::int64_t code) {
  for (const CodeText& entry : codes) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

// Length of the well-formed UTF-8 character of two or more bytes at the start, 0 when there is
// none (C1 control characters count as none: they are not printable).
std::size_t printableMultiByteLength(std::string_view text) {
  // Plain char may be signed, and then a byte such as 0xC2 would compare as negative; hence the
  // cast. The text must not be empty, since byte 0 is read at once.
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  // A length still 0 means a stray continuation byte (0x80 to 0xBF) or a lead that UTF-8 never
  // uses (0xC0, 0xC1, 0xF5 and up). The size test catches a character cut off at the end and keeps
  // the loop below within bounds.
  if (length == 0 || length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
  }
  // Every byte after the lead is now known to lie in 0x80 to 0xBF, so these tests only narrow the
  // second byte for particular leads. For example, ED A0 80 has the right shape but would decode
  // to the surrogate U+D800.
  if (lead == 0xC2 && byte(1) < 0xA0) return 0;   // U+0080 to U+009F
  if (lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
  if (lead == 0xED && byte(1) >= 0xA0) return 0;  // surrogates
  if (lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
  if (lead == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
  return length;
}

}  // namespace

// Keys must match the ones the library forms, such as "ERR_CODE_7012". Transfer codes are left
// out, as their entries carry no text.
std::map<std::string, std::string, std::less<>> errorStringTable() {
  std::map<std::string, std::string, std::less<>> table;
  for (const CodeText& entry : kLibraryCodes) {
    table.emplace("ERR_CODE_" + std::to_string(entry.code), std::string(entry.text));
  }
  return table;
}

void installErrorTexts() { platform::LocalizedStrings::setTable(errorStringTable()); }

std::optional<std::string> errorCodeName(const platform::Error& error) {
  // The domain picks the table, so equal numbers in different domains can't be confused. Any other
  // domain leaves this null and yields no name.
  const CodeText* entry = nullptr;
  if (error.domain() == kKRErrorDomain) entry = find(kLibraryCodes, error.code());
  if (error.domain() == platform::kTransferErrorDomain) entry = find(kTransferCodes, error.code());
  if (!entry) return std::nullopt;
  return std::string(entry->name);
}

// Escapes are plain ASCII and a backslash is copied unchanged, so a second pass alters nothing,
// but the original bytes can't be recovered from the result.
std::string printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
      ++i;
    } else if (c == '\r' || c == '\n' || c == '\t') {
      out += c == '\r' ? "\\r" : c == '\n' ? "\\n" : "\\t";
      ++i;
    } else if (const std::size_t length =
                   c >= 0x80 ? printableMultiByteLength(text.substr(i)) : 0) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      // Room for a backslash, "x", two hex digits and the terminating zero. Only one byte is
      // consumed, so scanning resumes right after a bad lead: E2 82 41 becomes "\xE2\x82A".
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02X", c);
      out += escape;
      ++i;
    }
  }
  return out;
}

ErrorReport ErrorReport::fromMessage(std::string_view message) {
  return ErrorReport{std::nullopt, std::nullopt, printable(message)};
}

ErrorReport ErrorReport::fromError(const platform::ErrorPtr& error) {
  if (!error) return fromMessage("unknown error");
  ErrorReport report{error->code(), errorCodeName(*error), {}};
  // Absent values become empty strings, so missing and empty parts are skipped alike below.
  const std::string reason = error->localizedFailureReason().value_or("");
  const std::string description = error->value(platform::kErrorDescriptionKey).value_or("");
  const std::string extra = error->value(kKlExtraErrorKey).value_or("");
  std::string message;
  // With the reason key "ERR_CODE_7012", the extra text "404" and a URL as description, the
  // message is the table's wording, then " (404)", then ": " and the URL.
  if (error->domain() == kKRErrorDomain) {
    // The library's reason is a key of the string table; its description is the URL concerned.
    message = platform::LocalizedStrings::lookup(reason);
    if (!extra.empty()) message += " (" + extra + ")";
    if (!description.empty()) message += ": " + description;
  } else {
    // Other domains describe what happened; their reason names the transport's own code.
    message = description.empty() ? error->localizedDescription() : description;
    if (!reason.empty()) message += " (" + reason + ")";
    if (!extra.empty()) message += " (" + extra + ")";
  }
  // Escaping comes last, over the joined message, so that quoted URLs and extra text are covered
  // too.
  report.message = printable(message);
  return report;
}

nlohmann::ordered_json ErrorReport::json() const {
  nlohmann::ordered_json result;
  // A default-constructed JSON value is null, so all three keys are present even when the report
  // has no code or name.
  result["code"] = code ? nlohmann::ordered_json(*code) : nlohmann::ordered_json();
  result["name"] = name ? nlohmann::ordered_json(*name) : nlohmann::ordered_json();
  result["message"] = message;
  return result;
}

std::string ErrorReport::text() const {
  // Tests whether a code is present, not its value, so code 0 is still shown. A code without a
  // name reads "error (42): message".
  if (!code) return message;
  return name.value_or("error") + " (" + std::to_string(*code) + "): " + message;
}

}  // namespace kalvora::cli
