// Feeds arbitrary bytes to the master playlist parser. The whole input is the playlist, so
// sample files serve as seeds unchanged; a hash of it picks the base URL it is adapted against.
//
// Beyond the sanitizers it checks what callers rely on: a playlist is recognised only with a
// stream tag, a successful parse leaves an adapted copy made of whole "\n"-ended lines without
// carriage returns, the adapted copy stays valid UTF-8 (so it parses again where it kept a
// stream tag), and a second parse by the same parser gives the same result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "kalvora/platform/URL.h"
#include "loading/KLPlaylistParser.h"

namespace {

using kalvora::KLPlaylistParser;
using kalvora::platform::URL;

// FNV-1a: every byte counts, so mutations move an input through all the base URLs.
std::uint32_t hashOf(const std::uint8_t* data, std::size_t size) {
  std::uint32_t hash = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  return hash;
}

const URL& baseURL(std::uint32_t pick) {
  static const URL kBases[] = {
      *URL::fromString("http://cdn.example.com/live/master.m3u8?token=1"),
      *URL::fromString("https://example.com/"),
      *URL::fromString("http://user@127.0.0.1:8080/a/b/c/index.m3u8#frag"),
      *URL::fromString("https://example.com/%E2%82%AC/deep/path/"),
  };
  return kBases[pick % (sizeof kBases / sizeof kBases[0])];
}

// Every view must lie inside the text it was read from.
void checkInside(std::string_view part, std::string_view whole) {
  if (part.data() < whole.data() || part.data() + part.size() > whole.data() + whole.size()) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  KLPlaylistParser parser(baseURL(hashOf(data, size)));

  const auto tags = parser.parseMasterPlaylist(bytes);
  if (!tags) {
    if (parser.adaptedData()) std::abort();  // a refused playlist leaves nothing behind
    return 0;
  }
  if (bytes.find("#EXT-X-STREAM-INF:") == std::string_view::npos) std::abort();
  if (!parser.adaptedData()) std::abort();
  const std::string adapted = *parser.adaptedData();
  if (!adapted.empty() && adapted.back() != '\n') std::abort();
  if (adapted.find('\r') != std::string::npos) std::abort();

  for (const auto& [name, value] : *tags) {
    if (name.empty() || name.front() != '#') std::abort();
    for (const auto& [attribute, attributeValue] : KLPlaylistParser::readAttributes(value)) {
      checkInside(attribute, value);
      checkInside(attributeValue, value);
    }
  }

  // Resolving may rewrite a URI line that merely contains the stream tag's text, so only a
  // copy that still holds it must parse again.
  if (adapted.find("#EXT-X-STREAM-INF:") != std::string::npos) {
    KLPlaylistParser again(parser.baseURL());
    if (!again.parseMasterPlaylist(adapted)) std::abort();
  }

  const auto repeated = parser.parseMasterPlaylist(bytes);
  if (!repeated || *repeated != *tags || *parser.adaptedData() != adapted) std::abort();
  return 0;
}
