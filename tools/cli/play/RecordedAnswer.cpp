/*
 * Turns one HTTP exchange, an answer or a transfer failure, into a line-based text record and
 * back. of() captures what a transfer gave, text() writes it out, parse() reads it back under
 * strict order rules, and toIntercepted() rebuilds the response or error from it. An answer holds
 * either a failure or a status with optional final URL, headers and body; parse() refuses a mix of
 * the two. Free text is escaped so that it stays on its line, while the body is stored raw behind
 * its byte count.
 */
#include "tools/cli/play/RecordedAnswer.h"

#include <array>
#include <charconv>

namespace kalvora::cli {

namespace {

// The fields the library and its init proxy read from the service's answers.
constexpr std::array<std::string_view, 3> kKeptHeaders = {"Content-Type", "Retry-After",
                                                          "Location"};

// The largest body a recording may hold: the transfer layer's own cap.
constexpr std::size_t kLongestBody = 32 * 1024 * 1024;

// Takes one line off the front of rest and drops its line ending, LF or CRLF. A last line without
// a newline is returned whole and leaves rest empty. A blank line also gives an empty result, so
// callers must test rest itself to notice the end of the input.
std::string_view nextLine(std::string_view& rest) {
  const std::size_t newline = rest.find('\n');
  const std::string_view line = rest.substr(0, newline);
  rest = newline == std::string_view::npos ? std::string_view() : rest.substr(newline + 1);
  return line.ends_with('\r') ? line.substr(0, line.size() - 1) : line;
}

// "word rest": the first word and the text after the single space that follows it.
std::pair<std::string_view, std::string_view> splitWord(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return {line, {}};
  return {line.substr(0, space), line.substr(space + 1)};
}

// The whole text must be a number: from_chars stops at the first character it cannot use, so "12x"
// is caught by comparing the end pointer. A leading minus is accepted, a plus sign or a space is
// not, and a value beyond 64 bits gives nullopt.
std::optional<std::int64_t> integerOf(std::string_view text) {
  std::int64_t value = 0;
  if (text.empty()) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Keeps text on one line: control bytes become \x and two hex digits, so a newline is written as
// \x0A, and a backslash is doubled. With spaces set, a space becomes \x20, which a field needs
// when splitWord() has to find its end at the first space. Bytes from 0x80 up pass unchanged, so
// UTF-8 stays readable.
std::string escapeRecordedText(std::string_view text, bool spaces) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f || (spaces && c == ' ')) {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> unescapeRecordedText(std::string_view text) {
  const auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '\\') {
      out += '\\';
      ++i;
    } else if (i + 3 < text.size() && text[i + 1] == 'x' && hexValue(text[i + 2]) >= 0 &&
               hexValue(text[i + 3]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
      i += 3;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

RecordedAnswer RecordedAnswer::of(const std::string& url, const std::optional<std::string>& body,
                                  const platform::HTTPResponsePtr& response,
                                  const platform::ErrorPtr& error) {
  RecordedAnswer answer;
  answer.url = url;
  // An error wins over any response or body passed with it, so a failure is recorded without a
  // status.
  if (error) {
    Failure failure{error->domain(), error->code(), {}};
    for (const auto& [key, value] : error->userInfo()) failure.info.emplace_back(key, value);
    answer.failure = std::move(failure);
    return answer;
  }
  // Neither an error nor a response is still recorded as a failure, since parse() refuses an
  // answer that has neither.
  if (!response) {
    answer.failure = Failure{std::string(platform::kTransferErrorDomain),
                             platform::kTransferErrorUnknown,
                             {{std::string(platform::kErrorDescriptionKey), "no response"}}};
    return answer;
  }
  answer.status = response->statusCode;
  // Kept only when it differs from the URL asked for; toIntercepted() falls back to url when it is
  // absent.
  if (response->url.absoluteString() != url) answer.finalURL = response->url.absoluteString();
  for (const std::string_view name : kKeptHeaders) {
    if (auto value = response->header(name)) answer.headers.emplace_back(name, std::move(*value));
  }
  answer.body = body;
  return answer;
}

platform::InterceptedAnswer RecordedAnswer::toIntercepted() const {
  platform::InterceptedAnswer answer;
  if (failure) {
    platform::Error::UserInfo info;
    for (const auto& [key, value] : failure->info) info.emplace(key, value);
    answer.error = platform::makeError(failure->domain, failure->code, std::move(info));
    return answer;
  }
  const auto where = platform::URL::fromString(finalURL.value_or(url));
  if (!where) {
    // Parsing refuses such a file; this covers an answer made in code.
    answer.error = platform::makeError(std::string(platform::kTransferErrorDomain),
                                       platform::kTransferErrorBadURL);
    return answer;
  }
  auto response =
      std::make_shared<platform::HTTPResponse>(platform::HTTPResponse{*where, status, {}});
  for (const auto& [name, value] : headers) response->headers.emplace(name, value);
  answer.response = std::move(response);
  answer.body = body;
  return answer;
}

// Writes the lines in the order parse() demands: status before final, header and body, or error
// before info. The domain and the info keys have their spaces escaped because a space ends them;
// URLs and values run to the end of the line and keep theirs.
std::string RecordedAnswer::text() const {
  std::string out = "answer " + escapeRecordedText(url) + "\n";
  if (failure) {
    out += "error " + escapeRecordedText(failure->domain, true) + " " +
           std::to_string(failure->code) + "\n";
    for (const auto& [key, value] : failure->info) {
      out += "info " + escapeRecordedText(key, true) + " " + escapeRecordedText(value) + "\n";
    }
  } else {
    out += "status " + std::to_string(status) + "\n";
    if (finalURL) out += "final " + escapeRecordedText(*finalURL) + "\n";
    for (const auto& [name, value] : headers) {
      out += "header " + escapeRecordedText(name) + ": " + escapeRecordedText(value) + "\n";
    }
    // The body is neither escaped nor searched for line breaks; its length alone tells where it
    // ends. The newline added after it is not counted: the body "ab" is written as "body 2", then
    // "ab" on its own line. An absent body writes nothing, an empty one "body 0" and a blank line.
    if (body) out += "body " + std::to_string(body->size()) + "\n" + *body + "\n";
  }
  out += "end\n";
  return out;
}

// Reads one answer whose first line the caller has already taken off rest. On success rest starts
// just after the end line and line is that end line's number. On failure complaint holds the
// reason, and line has not moved past the line being read.
std::optional<RecordedAnswer> RecordedAnswer::parse(std::string_view firstLine,
                                                    std::string_view& rest, int& line,
                                                    std::string& complaint) {
  RecordedAnswer answer;
  answer.line = line;
  const auto fail = [&](std::string message) -> std::optional<RecordedAnswer> {
    complaint = std::move(message);
    return std::nullopt;
  };
  const auto text = [](std::string_view escaped) { return unescapeRecordedText(escaped); };

  if (firstLine.ends_with('\r')) firstLine.remove_suffix(1);
  const auto [word, urlText] = splitWord(firstLine);
  const auto url = text(urlText);
  if (word != "answer" || !url || !platform::URL::fromString(*url)) {
    return fail("answer needs the URL asked for");
  }
  answer.url = *url;

  bool sawStatus = false;
  for (;;) {
    // Checked before nextLine(), which would return empty lines without end once the input has run
    // out.
    if (rest.empty()) return fail("the answer to " + answer.url + " ends before its end line");
    ++line;
    const std::string_view current = nextLine(rest);
    const auto [key, value] = splitWord(current);
    if (key == "end" && value.empty()) break;
    if (key == "status") {
      const auto status = integerOf(value);
      // Status and error exclude each other in either order: this test refuses a status after an
      // error, and the error branch refuses the reverse.
      if (sawStatus || answer.failure || !status || *status < 100 || *status > 999) {
        return fail("status takes one HTTP status (100 to 999), once, without error");
      }
      answer.status = *status;
      sawStatus = true;
    } else if (key == "final") {
      const auto final = text(value);
      if (!sawStatus || !final || answer.finalURL || !platform::URL::fromString(*final)) {
        return fail("final takes a URL after status");
      }
      answer.finalURL = *final;
    } else if (key == "header") {
      const std::size_t colon = value.find(": ");
      const auto name = text(value.substr(0, colon));
      const auto field =
          colon == std::string_view::npos ? std::nullopt : text(value.substr(colon + 2));
      if (!sawStatus || !name || name->empty() || !field) {
        return fail("header takes NAME: VALUE after status");
      }
      answer.headers.emplace_back(*name, *field);
    } else if (key == "body") {
      const auto size = integerOf(value);
      if (!sawStatus || answer.body || !size || *size < 0 ||
          static_cast<std::uint64_t>(*size) > kLongestBody) {
        return fail("body takes its length in bytes, once, after status");
      }
      const auto length = static_cast<std::size_t>(*size);
      // The size test must come first, as it keeps rest[length] within the text. The cap on size
      // above keeps length + 1 from overflowing.
      if (rest.size() < length + 1 || rest[length] != '\n') {
        return fail("the body of " + std::to_string(length) + " bytes is cut short or longer");
      }
      answer.body = std::string(rest.substr(0, length));
      // Body lines bypass nextLine(), so they are counted here to keep later line numbers right. A
      // body of "a\nb" adds one for its own newline and one for the closing break.
      for (const char c : *answer.body) line += c == '\n' ? 1 : 0;
      ++line;  // the line break that closes the body
      rest = rest.substr(length + 1);
    } else if (key == "error") {
      const auto [domainText, codeText] = splitWord(value);
      const auto domain = text(domainText);
      const auto code = integerOf(codeText);
      if (sawStatus || answer.failure || !domain || domain->empty() || !code) {
        return fail("error takes DOMAIN CODE, instead of a status");
      }
      answer.failure = Failure{*domain, *code, {}};
    } else if (key == "info") {
      const auto [infoKey, infoValue] = splitWord(value);
      const auto name = text(infoKey);
      const auto field = text(infoValue);
      if (!answer.failure || !name || name->empty() || !field) {
        return fail("info takes KEY VALUE after error");
      }
      answer.failure->info.emplace_back(*name, *field);
    } else {
      // At most 40 bytes of the line are quoted, escaped so that control bytes do not reach the
      // message.
      return fail("expected status, final, header, body, error, info or end in an answer, got \"" +
                  escapeRecordedText(current.substr(0, 40)) + "\"");
    }
  }
  // Reached when the end line follows the first line directly, as every other accepted line needs
  // a status or an error before it or is one itself.
  if (!sawStatus && !answer.failure) return fail("an answer needs a status or an error");
  return answer;
}

}  // namespace kalvora::cli
