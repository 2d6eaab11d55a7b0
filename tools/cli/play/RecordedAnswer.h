// RecordedAnswer: one answer of the service as a recorded run keeps it, and its text form in a
// recording (the "answer" blocks that follow a recording's at lines).
//
// A block names the URL asked for, then either the response (status, the final URL when
// redirects moved it, the header fields the library reads, the body) or the transport error,
// and ends with "end":
//
//   answer http://127.0.0.1:8080/analytics/live;jsessionid=4D0C31A85F2B9E67
//   status 200
//   header Content-Type: application/xml
//   header Retry-After: 30
//   body 1234
//   <1234 bytes exactly as received, then a line break>
//   end
//
// The body is length-prefixed rather than encoded, so a document stays readable in the file and
// comes back byte for byte; a file cut short or edited inside a body no longer finds its "end"
// and is refused with the line number. Texts on the other lines escape backslashes and control
// characters as \\ and \xHH, so no value can start a line of its own.
//
// A plain value: make and read it on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/URLInterceptor.h"

namespace kalvora::cli {

struct RecordedAnswer {
  int line = 0;  // of the "answer" line, when parsed
  std::string url;
  // A response: status, final URL (absent when it is the URL asked for), fields, body.
  std::int64_t status = 0;
  std::optional<std::string> finalURL;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Or a transport error, with the user-info texts that make its description.
  struct Failure {
    std::string domain;
    std::int64_t code = 0;
    std::vector<std::pair<std::string, std::string>> info;
  };
  std::optional<Failure> failure;

  // What a transfer gave, keeping only the header fields whose values the library reads (the
  // rest, lengths and encodings of a body that arrives decoded among them, would mislead).
  static RecordedAnswer of(const std::string& url, const std::optional<std::string>& body,
                           const platform::HTTPResponsePtr& response,
                           const platform::ErrorPtr& error);
  // The answer as an interceptor hands it to the library.
  platform::InterceptedAnswer toIntercepted() const;

  // The block, ending with "end" and a line break.
  std::string text() const;
  // Reads the block whose "answer" line is `firstLine` (line number `line`) from `rest`, which
  // then holds what follows the block; `line` then counts the block's last line. False, with
  // `line` at the offending line and the complaint, when the block is not understood.
  static std::optional<RecordedAnswer> parse(std::string_view firstLine, std::string_view& rest,
                                             int& line, std::string& complaint);
};

// A value written on one line: backslash as \\, control characters and DEL (and with `spaces`,
// spaces, for a value that must stay one word) as \xHH.
std::string escapeRecordedText(std::string_view text, bool spaces = false);
// The reverse; absent for a stray backslash or a bad \x escape.
std::optional<std::string> unescapeRecordedText(std::string_view text);

}  // namespace kalvora::cli
