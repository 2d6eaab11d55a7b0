// URL: an immutable, parsed absolute URL, built on libcurl's URL API.
//
// fromString() accepts only absolute URLs with a scheme and gives absent for empty or malformed
// text; the text form of every URL is printable ASCII. A host name in another script (UTF-8) is
// taken in its punycode form where libcurl can convert it; libcurl 7.88 converts through libidn2
// from the process's locale, so only a process whose LC_CTYPE is UTF-8 gets such URLs, others
// are refused as before. resolve() applies standard
// relative-reference resolution against a base. Values are immutable and safe to share between
// threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kalvora::platform {

class URL {
 public:
  static std::optional<URL> fromString(std::string_view text);
  // Resolves a reference (absolute or relative) against a base. Absent when the result is not a
  // URL.
  static std::optional<URL> resolve(std::string_view reference, const URL& base);

  // The full text form, as normalised by the parser.
  const std::string& absoluteString() const { return text_; }
  const std::string& scheme() const { return scheme_; }  // lower case
  const std::string& host() const { return host_; }
  std::optional<int> port() const { return port_; }  // only when written explicitly
  const std::optional<std::string>& user() const { return user_; }
  const std::optional<std::string>& fragment() const { return fragment_; }

  // Path and query as written (percent escapes kept); the path is "/" for "http://h".
  const std::string& percentEncodedPath() const { return path_; }
  const std::optional<std::string>& percentEncodedQuery() const { return query_; }
  // The same with percent escapes decoded (escapes that do not decode stay as written).
  std::string path() const;
  std::optional<std::string> query() const;

  bool isHTTP() const { return scheme_ == "http" || scheme_ == "https"; }

  bool operator==(const URL& other) const { return text_ == other.text_; }
  bool operator<(const URL& other) const { return text_ < other.text_; }

 private:
  URL() = default;
  std::string text_;
  std::string scheme_;
  std::string host_;
  std::optional<int> port_;
  std::optional<std::string> user_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

}  // namespace kalvora::platform
