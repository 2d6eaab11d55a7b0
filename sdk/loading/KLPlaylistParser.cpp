#include "loading/KLPlaylistParser.h"

#include <cstring>

#include "platform/Regex.h"

namespace kalvora {

namespace {

constexpr std::string_view kStreamInfMarker = "#EXT-X-STREAM-INF:";
constexpr std::string_view kAttributePattern = R"((?:,?)([A-Z0-9-]+?)[=](".*?"|[^",]+)(?=,|\s*$))";

const platform::Regex& attributeRegex() {
  static const platform::RegexPtr regex =
      platform::Regex::compile(kAttributePattern, platform::Regex::kCaseInsensitive);
  return *regex;
}

// Strict UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF), with an ASCII fast
// path over eight bytes at a time.
bool isValidUTF8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        p += 8;
        continue;
      }
    }
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    std::size_t length;
    std::uint32_t min;
    std::uint32_t cp;
    if ((c & 0xE0) == 0xC0) {
      length = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, cp = c & 0x07;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += length;
  }
  return true;
}

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The scanner below handles printable ASCII and tabs; anything else (where the regex engine's
// notions of case folding, white space and line ends reach beyond ASCII) goes to the regex.
bool isPlainASCII(std::string_view text) {
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x80 || (u < 0x20 && c != '\t')) return false;
  }
  return true;
}

void addAttribute(KLPlaylistParser::Attributes& attributes, std::string_view name,
                  std::string_view value) {
  for (auto& entry : attributes) {
    if (entry.first == name) {
      entry.second = value;
      return;
    }
  }
  attributes.emplace_back(name, value);
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

KLPlaylistParser::KLPlaylistParser(platform::URL baseURL) : baseURL_(std::move(baseURL)) {}

KLPlaylistParser::Attributes KLPlaylistParser::readAttributesWithRegex(std::string_view value) {
  Attributes attributes;
  for (const auto& match : attributeRegex().allMatches(value)) {
    if (match.groups.size() != 2 || !match.groups[0] || !match.groups[1]) continue;
    addAttribute(attributes, match.groups[0]->in(value), match.groups[1]->in(value));
  }
  return attributes;
}

// Finds exactly the matches of the attribute pattern, without backtracking:
// - a match may start with one comma, then the name is the whole run of name characters from
//   there, which must be followed by "="; every start inside a run that fails fails the same way;
// - a quoted value ends at the first later quote that is followed by a comma or by nothing but
//   white space; an unquoted value is the run up to the next quote or comma and must end at a
//   comma or at the end.
KLPlaylistParser::Attributes KLPlaylistParser::readAttributes(std::string_view value) {
  if (!isPlainASCII(value)) return readAttributesWithRegex(value);
  Attributes attributes;
  const std::size_t n = value.size();
  std::size_t tail = n;  // from here on only blanks remain
  while (tail > 0 && isBlank(value[tail - 1])) --tail;
  auto endsValue = [&](std::size_t r) { return r >= tail || value[r] == ','; };

  // The earliest quote at or after `from` that can close a quoted value; starts only grow, so
  // one found earlier stays the answer while it lies ahead.
  std::size_t knownClose = 0;
  bool knownCloseValid = false;
  auto closingQuote = [&](std::size_t from) -> std::size_t {
    if (knownCloseValid && (knownClose == std::string_view::npos || knownClose >= from)) {
      return knownClose;
    }
    std::size_t c = from;
    while ((c = value.find('"', c)) != std::string_view::npos && !endsValue(c + 1)) ++c;
    knownClose = c;
    knownCloseValid = true;
    return c;
  };

  std::size_t s = 0;
  while (s < n) {
    const std::size_t nameStart = value[s] == ',' ? s + 1 : s;
    std::size_t e = nameStart;
    while (e < n && isNameChar(value[e])) ++e;
    if (e == nameStart) {
      ++s;
      continue;
    }
    if (e == n || value[e] != '=') {
      s = e;
      continue;
    }
    const std::size_t q = e + 1;
    std::size_t end = std::string_view::npos;
    if (q < n && value[q] == '"') {
      std::size_t close = closingQuote(q + 1);
      if (close != std::string_view::npos) end = close + 1;
    } else if (q < n && value[q] != ',') {
      std::size_t r = value.find_first_of("\",", q);
      if (r == std::string_view::npos) r = n;
      if (r == n || value[r] == ',') end = r;
    }
    if (end == std::string_view::npos) {
      s = q;
      continue;
    }
    addAttribute(attributes, value.substr(nameStart, e - nameStart), value.substr(q, end - q));
    s = end;
  }
  return attributes;
}

std::optional<KLPlaylistParser::Tags> KLPlaylistParser::parseMasterPlaylist(std::string_view bytes) {
  if (!contains(bytes, kStreamInfMarker) || !isValidUTF8(bytes)) return std::nullopt;

  Tags tags;
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 2);
  std::size_t pos = 0;
  const std::size_t n = bytes.size();
  while (pos < n) {
    std::size_t lineEnd = pos;
    while (lineEnd < n && bytes[lineEnd] != '\n' && bytes[lineEnd] != '\r') ++lineEnd;
    std::string_view line = bytes.substr(pos, lineEnd - pos);
    pos = lineEnd + 1;
    if (line.empty()) continue;

    if (line.front() != '#') {
      appendURILine(line, out);
      continue;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      out.append(line).push_back('\n');
      continue;
    }
    std::string_view name = line.substr(0, colon);
    if (!contains(name, "MEDIA") && !contains(name, "STREAM")) {
      std::string_view value = line.substr(colon + 1);
      tags.insert_or_assign(std::string(name), std::string(value));
      // Session data and steering tags may carry relative URIs too; the map keeps them as
      // written, the adapted copy makes them absolute.
      if (contains(value, "URI=")) {
        appendAttributeLine(line, colon, /*onlyWhenChanged=*/true, out);
      } else {
        out.append(line).push_back('\n');
      }
    } else if (contains(name, "X-STREAM")) {
      out.append(line).push_back('\n');
    } else {
      appendAttributeLine(line, colon, /*onlyWhenChanged=*/false, out);
    }
  }
  adaptedData_ = std::move(out);
  return tags;
}

void KLPlaylistParser::appendURILine(std::string_view line, std::string& out) const {
  if (auto resolved = platform::URL::resolve(line, baseURL_)) {
    out.append(resolved->absoluteString());
  } else {
    out.append(line);
  }
  out.push_back('\n');
}

bool KLPlaylistParser::isURIAttribute(std::string_view name) {
  return name == "URI" || name.ends_with("-URI");
}

void KLPlaylistParser::appendAttributeLine(std::string_view line, std::size_t colon,
                                           bool onlyWhenChanged, std::string& out) const {
  const Attributes attributes = readAttributes(line.substr(colon + 1));
  // The quoted absolute form of each URI attribute that resolves. Only quoted values are taken
  // apart: stripping the first and last character of anything else would cut into the
  // reference itself.
  std::vector<std::optional<std::string>> absolute(attributes.size());
  bool resolvedAny = false;
  bool changed = false;
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    const auto& [name, value] = attributes[i];
    if (!isURIAttribute(name) || value.size() < 2 || value.front() != '"' || value.back() != '"') {
      continue;
    }
    auto resolved = platform::URL::resolve(value.substr(1, value.size() - 2), baseURL_);
    if (!resolved) continue;
    std::string quoted;
    quoted.reserve(resolved->absoluteString().size() + 2);
    quoted.append(1, '"').append(resolved->absoluteString()).append(1, '"');
    changed = changed || quoted != value;
    absolute[i] = std::move(quoted);
    resolvedAny = true;
  }
  if (!resolvedAny || (onlyWhenChanged && !changed)) {
    out.append(line).push_back('\n');
    return;
  }
  out.append(line.substr(0, colon)).push_back(':');
  for (std::size_t i = 0; i < attributes.size(); ++i) {
    if (i > 0) out.push_back(',');
    out.append(attributes[i].first).push_back('=');
    out.append(absolute[i] ? std::string_view(*absolute[i]) : attributes[i].second);
  }
  out.push_back('\n');
}

}  // namespace kalvora
