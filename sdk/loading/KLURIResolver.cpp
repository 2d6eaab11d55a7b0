#include "loading/KLURIResolver.h"

#include <algorithm>

namespace kalvora {

namespace {

// Characters that URL parsing keeps exactly as written in a path or query.
bool isKeptAsWritten(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case '@':
    case '/':
    case '?':
      return true;
    default:
      return false;
  }
}

// A reference that starts with a scheme ("name:") is absolute.
bool hasScheme(std::string_view reference) {
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (reference.empty() || !isAlpha(reference.front())) return false;
  for (char c : reference.substr(1)) {
    if (c == ':') return true;
    if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return false;
  }
  return false;
}

}  // namespace

KLURIResolver::KLURIResolver(const platform::URL& base) : base_(base) {
  const std::string& text = base.absoluteString();
  const std::size_t schemeEnd = text.find("://");
  if (schemeEnd == std::string::npos) return;
  const std::size_t pathStart = text.find_first_of("/?#", schemeEnd + 3);
  const std::string& path = base.percentEncodedPath();
  if (pathStart == std::string::npos || path.empty() || path.front() != '/' ||
      text.compare(pathStart, path.size(), path) != 0) {
    return;
  }
  directory_ = text.substr(0, pathStart + path.rfind('/') + 1);
}

bool KLURIResolver::isPlainRelativePath(std::string_view reference) {
  // An empty query is dropped from a URL's text, so a trailing "?" is not kept as written.
  if (reference.empty() || reference.front() == '/' || reference.front() == '?' ||
      reference.back() == '?') {
    return false;
  }
  const std::size_t queryStart = std::min(reference.find('?'), reference.size());
  const std::string_view path = reference.substr(0, queryStart);
  for (char c : reference) {
    if (!isKeptAsWritten(c)) return false;  // also rules out ":" (a scheme), "%" and "#"
  }
  // Dot segments and empty segments are where resolution rewrites the path.
  std::size_t segmentStart = 0;
  while (segmentStart <= path.size()) {
    std::size_t end = std::min(path.find('/', segmentStart), path.size());
    const std::string_view segment = path.substr(segmentStart, end - segmentStart);
    if (segment == "." || segment == ".." || (segment.empty() && end < path.size())) return false;
    segmentStart = end + 1;
  }
  return !path.empty();
}

bool KLURIResolver::appendResolved(std::string_view reference, std::string& out) const {
  if (!directory_.empty() && isPlainRelativePath(reference)) {
    out.append(directory_).append(reference);
    return true;
  }
  auto resolved = platform::URL::resolve(reference, base_);
  if (!resolved) return false;
  // An absolute reference is already what the player needs. The parser's normal form would add
  // a "/" to an empty path and decode escapes, which changes what a key or data URI names.
  if (hasScheme(reference)) {
    out.append(reference);
  } else {
    out.append(resolved->absoluteString());
  }
  return true;
}

std::optional<std::string> KLURIResolver::resolve(std::string_view reference) const {
  std::string out;
  if (!appendResolved(reference, out)) return std::nullopt;
  return out;
}

}  // namespace kalvora
