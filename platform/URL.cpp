#include "kalvora/platform/URL.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "platform/PercentEncoding.h"

namespace kalvora::platform {

namespace {

struct CurlURLDeleter {
  void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using CurlURLHandle = std::unique_ptr<CURLU, CurlURLDeleter>;

// One part of a parsed handle; absent when the URL has no such part.
std::optional<std::string> urlPart(CURLU* handle, CURLUPart part, unsigned int flags = 0) {
  char* value = nullptr;
  if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || value == nullptr) {
    return std::nullopt;
  }
  std::string result(value);
  curl_free(value);
  return result;
}

// Only printable 7-bit ASCII may appear in URL text; everything else must arrive percent-encoded.
bool hasOnlyURLCharacters(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return false;
  }
  return true;
}

// Host names in other scripts come out in their ASCII (punycode) form where this libcurl can
// convert them; without the flag, such a host stays raw and the text-form check refuses it.
#ifdef CURLU_PUNYCODE
constexpr unsigned int kHostFlags = CURLU_PUNYCODE;
#else
constexpr unsigned int kHostFlags = 0;
#endif

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the leading "scheme" of "scheme:...", or 0 when the text does not start with one.
std::size_t schemeLength(std::string_view text) {
  if (text.empty() || !isAlpha(text[0])) return 0;
  std::size_t i = 1;
  while (i < text.size() && (isAlpha(text[i]) || isDigit(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  return i < text.size() && text[i] == ':' ? i : 0;
}

// Whether the text is URL characters except for UTF-8 text in the host (the part of the authority
// after any user information and before any port), which the parser turns into punycode.
bool hasOnlyURLCharactersOutsideTheHost(std::string_view text, std::size_t schemeLength) {
  const std::size_t authorityStart = schemeLength + 3;
  const std::size_t authorityEnd = std::min(text.find_first_of("/?#", authorityStart), text.size());
  const std::string_view authority = text.substr(authorityStart, authorityEnd - authorityStart);
  const std::size_t at = authority.rfind('@');
  const std::size_t hostStart = at == std::string_view::npos ? 0 : at + 1;
  std::size_t hostEnd = authority.size();
  // A port's ":" comes after the host, and after the "]" of an IPv6 address.
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && colon >= hostStart &&
      authority.find(']', colon) == std::string_view::npos) {
    hostEnd = colon;
  }
  const std::string_view host = authority.substr(hostStart, hostEnd - hostStart);
  for (char c : host) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F) return false;
  }
  if (!isValidUTF8(host)) return false;
  const std::size_t hostOffset = authorityStart + hostStart;
  return hasOnlyURLCharacters(text.substr(0, hostOffset)) &&
         hasOnlyURLCharacters(text.substr(hostOffset + host.size()));
}

// The five components of a URI reference, split the generic way (no validation).
struct ReferenceParts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

ReferenceParts splitReference(std::string_view text) {
  ReferenceParts parts;
  if (const std::size_t length = schemeLength(text); length > 0) {
    parts.scheme = text.substr(0, length);
    text.remove_prefix(length + 1);
  }
  auto take = [&text](std::size_t end) {
    const std::string_view taken = text.substr(0, end);
    text.remove_prefix(taken.size());
    return taken;
  };
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    parts.authority = take(text.find_first_of("/?#"));
  }
  parts.path = take(text.find_first_of("?#"));
  if (text.starts_with('?')) {
    text.remove_prefix(1);
    parts.query = take(text.find('#'));
  }
  if (text.starts_with('#')) parts.fragment = text.substr(1);
  return parts;
}

std::string removeDotSegments(std::string_view input) {
  std::string output;
  auto dropLastSegment = [&output] {
    const std::size_t slash = output.rfind('/');
    output.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../")) {
      input.remove_prefix(3);
      dropLastSegment();
    } else if (input == "/..") {
      input = "/";
      dropLastSegment();
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      const std::size_t end = input.find('/', input.starts_with('/') ? 1 : 0);
      const std::string_view segment = input.substr(0, end);
      output += segment;
      input.remove_prefix(segment.size());
    }
  }
  return output;
}

// Length of a well-formed UTF-8 sequence at the start of the bytes, 0 when there is none.
std::size_t utf8SequenceLength(std::string_view bytes) {
  const auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = 0;
  if (lead < 0x80) {
    length = 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  if (length == 0 || length > bytes.size() || !isValidUTF8(bytes.substr(0, length))) return 0;
  return length;
}

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the escapes that form whole UTF-8 characters; any other escape stays as written, so
// the result is always valid UTF-8 and never loses what the URL said.
std::string decodeLeniently(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::string run;  // the bytes of consecutive escapes starting at i
    std::size_t end = i;
    while (end + 2 < text.size() && text[end] == '%' && hexValue(text[end + 1]) >= 0 &&
           hexValue(text[end + 2]) >= 0) {
      run += static_cast<char>(hexValue(text[end + 1]) * 16 + hexValue(text[end + 2]));
      end += 3;
    }
    if (run.empty()) {
      out += text[i++];
      continue;
    }
    std::size_t k = 0;
    while (k < run.size()) {
      if (const std::size_t length = utf8SequenceLength(std::string_view(run).substr(k))) {
        out.append(run, k, length);
        k += length;
      } else {
        out.append(text.substr(i + 3 * k, 3));
        ++k;
      }
    }
    i = end;
  }
  return out;
}

}  // namespace

std::optional<URL> URL::fromString(std::string_view text) {
  // curl would quietly accept "http:/h" or "http:h" as "http://h"; only the authority form
  // means what it says.
  const std::size_t length = schemeLength(text);
  if (length == 0 || text.substr(length + 1, 2) != "//" ||
      !hasOnlyURLCharactersOutsideTheHost(text, length)) {
    return std::nullopt;
  }
  CurlURLHandle handle(curl_url());
  if (!handle) return std::nullopt;
  // libcurl refuses schemes of 40 characters or more, which the generic syntax allows (the
  // init proxy's schemes carry a UUID): such a URL is parsed under a short stand-in scheme
  // and given its own back.
  constexpr std::size_t kLongestCurlScheme = 39;
  std::string longScheme;
  std::string ownedText(text);
  if (length > kLongestCurlScheme) {
    longScheme = ownedText.substr(0, length);
    std::transform(longScheme.begin(), longScheme.end(), longScheme.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
    ownedText.replace(0, length, "x-long-scheme");
  }
  if (curl_url_set(handle.get(), CURLUPART_URL, ownedText.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  auto full = urlPart(handle.get(), CURLUPART_URL, kHostFlags);
  auto scheme = urlPart(handle.get(), CURLUPART_SCHEME);
  if (!longScheme.empty() && full && scheme) {
    full->replace(0, scheme->size(), longScheme);
    scheme = longScheme;
  }
  // curl decodes escapes in the host and writes the bytes back raw, so "http://%FF/" would
  // come out as text that is no URL (nor UTF-8) and that no later parse or resolve accepts.
  if (!full || !scheme || !hasOnlyURLCharacters(*full)) return std::nullopt;

  URL url;
  url.text_ = std::move(*full);
  url.scheme_ = std::move(*scheme);
  url.host_ = urlPart(handle.get(), CURLUPART_HOST, kHostFlags).value_or("");
  if (auto zone = urlPart(handle.get(), CURLUPART_ZONEID);
      zone && url.host_.size() > 2 && url.host_.back() == ']') {
    url.host_.insert(url.host_.size() - 1, "%25" + *zone);
  }
  if (auto port = urlPart(handle.get(), CURLUPART_PORT)) url.port_ = std::stoi(*port);
  url.user_ = urlPart(handle.get(), CURLUPART_USER);
  url.path_ = urlPart(handle.get(), CURLUPART_PATH).value_or("/");
  // The text form drops an empty query or fragment, so the parts do too.
  url.query_ = urlPart(handle.get(), CURLUPART_QUERY);
  if (url.query_ && url.query_->empty()) url.query_.reset();
  url.fragment_ = urlPart(handle.get(), CURLUPART_FRAGMENT);
  if (url.fragment_ && url.fragment_->empty()) url.fragment_.reset();
  return url;
}

std::optional<URL> URL::resolve(std::string_view reference, const URL& base) {
  if (!hasOnlyURLCharacters(reference)) return std::nullopt;
  const ReferenceParts ref = splitReference(reference);
  const ReferenceParts from = splitReference(base.text_);

  std::string_view scheme;
  std::optional<std::string_view> authority;
  std::string path;
  std::optional<std::string_view> query;
  if (ref.scheme) {
    scheme = *ref.scheme;
    authority = ref.authority;
    path = removeDotSegments(ref.path);
    query = ref.query;
  } else {
    scheme = from.scheme.value_or("");
    if (ref.authority) {
      authority = ref.authority;
      path = removeDotSegments(ref.path);
      query = ref.query;
    } else {
      authority = from.authority;
      if (ref.path.empty()) {
        path = from.path;
        query = ref.query ? ref.query : from.query;
      } else {
        if (ref.path.starts_with('/')) {
          path = removeDotSegments(ref.path);
        } else if (from.authority && from.path.empty()) {
          path = removeDotSegments("/" + std::string(ref.path));
        } else {
          const std::size_t slash = from.path.rfind('/');
          const std::string_view directory =
              slash == std::string_view::npos ? std::string_view() : from.path.substr(0, slash + 1);
          path = removeDotSegments(std::string(directory) + std::string(ref.path));
        }
        query = ref.query;
      }
    }
  }

  std::string target(scheme);
  target += ':';
  if (authority) {
    target += "//";
    target += *authority;
  }
  target += path;
  if (query) {
    target += '?';
    target += *query;
  }
  if (ref.fragment) {
    target += '#';
    target += *ref.fragment;
  }
  return fromString(target);
}

std::string URL::path() const { return decodeLeniently(path_); }

std::optional<std::string> URL::query() const {
  if (!query_) return std::nullopt;
  return decodeLeniently(*query_);
}

}  // namespace kalvora::platform
