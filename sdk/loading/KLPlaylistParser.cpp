#include "loading/KLPlaylistParser.h"

#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "loading/KLURIResolver.h"
#include "platform/Regex.h"

namespace kalvora {

namespace {

constexpr std::string_view kStreamInfMarker = "#EXT-X-STREAM-INF:";
constexpr std::string_view kAttributePattern = R"((?:,?)([A-Z0-9-]+?)[=](".*?"|[^",]+)(?=,|\s*$))";

// Compiled once and never destroyed: a load may still be parsing on the transfer thread while
// the process exits.
const platform::Regex* attributeRegex() {
  static const platform::RegexPtr* const regex = new platform::RegexPtr(
      platform::Regex::compile(kAttributePattern, platform::Regex::kCaseInsensitive));
  return regex->get();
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

// Keeps the written order; a repeated name takes the new value in place. Lines with many
// attributes get an index so that hostile input stays linear.
class AttributeCollector {
 public:
  void add(std::string_view name, std::string_view value) {
    if (attributes_.size() < kIndexFrom) {
      for (auto& entry : attributes_) {
        if (entry.first == name) {
          entry.second = value;
          return;
        }
      }
    } else {
      if (index_.empty()) {
        for (std::size_t i = 0; i < attributes_.size(); ++i)
          index_.emplace(attributes_[i].first, i);
      }
      auto [it, inserted] = index_.emplace(name, attributes_.size());
      if (!inserted) {
        attributes_[it->second].second = value;
        return;
      }
    }
    attributes_.emplace_back(name, value);
  }
  KLPlaylistParser::Attributes take() { return std::move(attributes_); }

 private:
  static constexpr std::size_t kIndexFrom = 32;
  KLPlaylistParser::Attributes attributes_;
  std::unordered_map<std::string_view, std::size_t> index_;
};

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

}  // namespace

KLPlaylistParser::KLPlaylistParser(platform::URL baseURL) : baseURL_(std::move(baseURL)) {}

KLPlaylistParser::Attributes KLPlaylistParser::readAttributes(std::string_view value) {
  AttributeCollector attributes;
  if (const platform::Regex* regex = attributeRegex()) {
    for (const auto& match : regex->allMatches(value)) {
      if (match.groups.size() != 2 || !match.groups[0] || !match.groups[1]) continue;
      attributes.add(match.groups[0]->in(value), match.groups[1]->in(value));
    }
  }
  return attributes.take();
}

std::optional<KLPlaylistParser::Tags> KLPlaylistParser::parseMasterPlaylist(
    std::string_view bytes) {
  // A NUL is valid UTF-8 but no text: a playlist that holds one is binary data or a cut-and-
  // paste accident, and would reach the player and the tag map cut at that byte.
  if (!contains(bytes, kStreamInfMarker) || bytes.find('\0') != std::string_view::npos ||
      !isValidUTF8(bytes)) {
    return std::nullopt;
  }

  const KLURIResolver resolver(baseURL_);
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
      appendURILine(line, resolver, out);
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
        appendAttributeLine(line, colon, /*onlyWhenChanged=*/true, resolver, out);
      } else {
        out.append(line).push_back('\n');
      }
    } else if (contains(name, "X-STREAM")) {
      out.append(line).push_back('\n');
    } else {
      appendAttributeLine(line, colon, /*onlyWhenChanged=*/false, resolver, out);
    }
  }
  adaptedData_ = std::move(out);
  return tags;
}

void KLPlaylistParser::appendURILine(std::string_view line, const KLURIResolver& resolver,
                                     std::string& out) {
  if (!resolver.appendResolved(line, out)) out.append(line);
  out.push_back('\n');
}

bool KLPlaylistParser::isURIAttribute(std::string_view name) {
  return name == "URI" || name.ends_with("-URI");
}

void KLPlaylistParser::appendAttributeLine(std::string_view line, std::size_t colon,
                                           bool onlyWhenChanged, const KLURIResolver& resolver,
                                           std::string& out) {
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
    std::string quoted(1, '"');
    if (!resolver.appendResolved(value.substr(1, value.size() - 2), quoted)) continue;
    quoted.push_back('"');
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
