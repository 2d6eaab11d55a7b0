// ErrorText: how the kalvora tool names and words errors.
//
// The library forms only the key of an error's failure reason ("ERR_CODE_7012") and leaves the
// words to the host's string table; the tool is a host like any other and supplies its own
// (installErrorTexts, once, before any error is made). ErrorReport is the one shape in which
// every command reports a failure: a code and its name when the error has one (library and
// transfer errors), and a message whose bytes are all printable, so that input quoted in an
// error can neither break a line nor move the terminal's cursor. Any thread; the table that
// installErrorTexts sets is process-wide.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "kalvora/platform/Error.h"

namespace kalvora::cli {

// "ERR_CODE_<code>" to a short English text, for every code the library forms.
std::map<std::string, std::string, std::less<>> errorStringTable();
// Hands errorStringTable() to the library as the host's string table.
void installErrorTexts();

// The name of an error's code: "KRErrorBadStatus" for the library's 7012, "kTransferErrorTimedOut"
// for the transfer domain's -1001; absent for codes and domains without names.
std::optional<std::string> errorCodeName(const platform::Error& error);

// The text with every byte that is not printable written as an escape: "\r", "\n", "\t", and
// "\xNN" for other control bytes, DEL and bytes that are not UTF-8. Printable UTF-8 stays.
std::string printable(std::string_view text);

struct ErrorReport {
  std::optional<std::int64_t> code;
  std::optional<std::string> name;
  std::string message;  // printable

  // One of the tool's own checks (a bad argument, an unreadable file): no code.
  static ErrorReport fromMessage(std::string_view message);
  // A library or transfer error: its code and name, and as message the failure reason in words,
  // the extra text (an HTTP status) and the description (usually the URL concerned).
  static ErrorReport fromError(const platform::ErrorPtr& error);

  // {"code": number or null, "name": text or null, "message": text}
  nlohmann::ordered_json json() const;
  // "KRErrorBadStatus (7012): message", or the message alone without a code.
  std::string text() const;
};

}  // namespace kalvora::cli
