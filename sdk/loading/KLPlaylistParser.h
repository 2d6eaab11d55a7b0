// KLPlaylistParser: one pass over an HLS master playlist.
//
// It collects the value of every plain tag (name before the first ":" including the "#", value
// after it as written) and produces an adapted copy of the playlist in which every URI, on its
// own line or in a quoted URI attribute of a tag, is absolute against the base URL. Bytes that
// are not valid UTF-8, hold a NUL or hold no "#EXT-X-STREAM-INF:" are not a master playlist and
// give absent.
//
// One parser per playlist; a parser is not shared between threads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kalvora/platform/URL.h"

namespace kalvora {

class KLURIResolver;

class KLPlaylistParser {
 public:
  using Tags = std::map<std::string, std::string, std::less<>>;
  using Attributes = std::vector<std::pair<std::string_view, std::string_view>>;

  KLPlaylistParser() = delete;
  explicit KLPlaylistParser(platform::URL baseURL);

  // The tags, or absent when the bytes are not a master playlist (adaptedData then stays as it
  // was).
  std::optional<Tags> parseMasterPlaylist(std::string_view bytes);

  // The adapted playlist as UTF-8 text, set by a successful parse.
  const std::optional<std::string>& adaptedData() const { return adaptedData_; }
  const platform::URL& baseURL() const { return baseURL_; }

  // The attribute list of a tag value as the attribute pattern reads it, in written order; a
  // later attribute of the same name replaces the value of the earlier one in place. Quoted
  // values keep their quotes.
  static Attributes readAttributes(std::string_view value);

 private:
  // "URI", or a name ending in "-URI" such as the steering tag's "SERVER-URI".
  static bool isURIAttribute(std::string_view name);
  static void appendURILine(std::string_view line, const KLURIResolver& resolver, std::string& out);
  // Rewrites the line with its URI attributes made absolute; unchanged when none resolves, or,
  // with onlyWhenChanged, when all of them were absolute already.
  static void appendAttributeLine(std::string_view line, std::size_t colon, bool onlyWhenChanged,
                                  const KLURIResolver& resolver, std::string& out);

  platform::URL baseURL_;
  std::optional<std::string> adaptedData_;
};

}  // namespace kalvora
