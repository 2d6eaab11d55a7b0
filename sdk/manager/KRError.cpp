/*
 * Turns error codes into the names of their constants through two fixed tables, one for the
 * library's own codes and one for transfer codes. The error's domain picks the table, a linear
 * search finds the code, and a code without a row yields no name. The text for a whole error comes
 * from KLError instead.
 */
#include "kalvora/KRError.h"

#include "base/KLError.h"

namespace kalvora {

namespace {

// The name is a view of a string literal, so callers may keep it for the life of the program.
struct CodeName {
  std::int64_t code;
  std::string_view name;
};

constexpr CodeName kLibraryCodes[] = {
    {KRErrorNoUsableBody, "KRErrorNoUsableBody"},
    {KRErrorNoVASTData, "KRErrorNoVASTData"},
    {KRErrorPlayerAlreadySet, "KRErrorPlayerAlreadySet"},
    {KRErrorBadStatus, "KRErrorBadStatus"},
    {KRErrorRedirectNotCaptured, "KRErrorRedirectNotCaptured"},
    {KRErrorNotAvailable, "KRErrorNotAvailable"},
};

constexpr CodeName kTransferCodes[] = {
    {platform::kTransferErrorUnknown, "kTransferErrorUnknown"},
    {platform::kTransferErrorCancelled, "kTransferErrorCancelled"},
    {platform::kTransferErrorBadURL, "kTransferErrorBadURL"},
    {platform::kTransferErrorTimedOut, "kTransferErrorTimedOut"},
    {platform::kTransferErrorUnsupportedURL, "kTransferErrorUnsupportedURL"},
    {platform::kTransferErrorCannotFindHost, "kTransferErrorCannotFindHost"},
    {platform::kTransferErrorCannotConnectToHost, "kTransferErrorCannotConnectToHost"},
    {platform::kTransferErrorNetworkConnectionLost, "kTransferErrorNetworkConnectionLost"},
    {platform::kTransferErrorTooManyRedirects, "kTransferErrorTooManyRedirects"},
    {platform::kTransferErrorBadServerResponse, "kTransferErrorBadServerResponse"},
    {platform::kTransferErrorCannotDecodeContentData, "kTransferErrorCannotDecodeContentData"},
    {platform::kTransferErrorDataLengthExceedsMaximum, "kTransferErrorDataLengthExceedsMaximum"},
    {platform::kTransferErrorSecureConnectionFailed, "kTransferErrorSecureConnectionFailed"},
};

// N is deduced from the table, so an added row is searched without a count to update. The first
// match wins.
template <std::size_t N>
std::optional<std::string_view> nameIn(const CodeName (&codes)[N], std::int64_t code) {
  for (const CodeName& entry : codes) {
    if (entry.code == code) return entry.name;
  }
  return std::nullopt;
}

}  // namespace

// A bare number carries no domain and is read as a library code; transfer errors need KRErrorName.
std::optional<std::string_view> KRErrorCodeName(std::int64_t code) {
  return nameIn(kLibraryCodes, code);
}

// The domain is checked first, so a number from a third domain gets no name even if it equals a
// listed code.
std::optional<std::string_view> KRErrorName(const platform::Error& error) {
  if (error.domain() == kKRErrorDomain) return nameIn(kLibraryCodes, error.code());
  if (error.domain() == platform::kTransferErrorDomain) {
    return nameIn(kTransferCodes, error.code());
  }
  return std::nullopt;
}

std::string KRErrorToString(const platform::ErrorPtr& error) {
  return KLError::errorToString(error);
}

}  // namespace kalvora
