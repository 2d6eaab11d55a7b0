/*
 * Reads advert timings out of VAST and VMAP text by plain string search rather than with an XML
 * parser. The public readers first strip comments and CDATA, then step through elements with
 * nextElement, take attributes from their tags and turn clock texts into milliseconds. readAds is
 * shared, since a VMAP break holds its VAST inline. Malformed input raises no error: bad times
 * become 0, and adverts without a media identifier or a positive duration are left out.
 */
#include "tools/simulator/media/AdDocumentReader.h"

#include <cctype>
#include <optional>

namespace kalvora::simulator {

namespace {

constexpr std::string_view kMarker = "_KL_";

// The text with comments and CDATA sections taken out, so that an element written inside one
// is not read as one.
std::string withoutComments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t comment = text.find("<!--", at);
    const std::size_t cdata = text.find("<![CDATA[", at);
    // npos is the largest value, so the minimum picks whichever section starts first, and is npos
    // only when neither is left. Taking the earlier one matters because a "<!--" inside CDATA is
    // no comment, and the reverse.
    const std::size_t next = std::min(comment, cdata);
    if (next == std::string_view::npos) break;
    out.append(text.substr(at, next - at));
    const std::string_view close = next == comment ? "-->" : "]]>";
    const std::size_t end = text.find(close, next);
    // An unclosed section swallows the rest of the text.
    if (end == std::string_view::npos) return out;
    at = end + close.size();
  }
  if (at < text.size()) out.append(text.substr(at));
  return out;
}

// Decodes in a single pass, so the result of one replacement is not decoded again: "&amp;lt;"
// becomes "&lt;" and not "<". Other references, numeric ones included, stay as written.
std::string decodeEntities(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kEntities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    bool replaced = false;
    if (text[at] == '&') {
      for (const auto& [entity, character] : kEntities) {
        if (text.substr(at, entity.size()) == entity) {
          out += character;
          at += entity.size();
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += text[at++];
  }
  return out;
}

// An element found in the text: the position of its start tag, the tag's text and its body
// (empty for an element written as <name .../>).
struct Element {
  std::size_t end = 0;    // just past the element
  std::string_view tag;   // "<name attributes>"
  std::string_view body;  // between the start and the end tag
};

bool isNameEnd(char c) {
  return c == '>' || c == '/' || std::isspace(static_cast<unsigned char>(c));
}

// The next element of that name from `from` on. Elements of the same name nested in it are not
// looked for: none of the documents read here nests its elements in themselves.
std::optional<Element> nextElement(std::string_view text, std::string_view name, std::size_t from) {
  const std::string open = "<" + std::string(name);
  for (std::size_t at = text.find(open, from); at != std::string_view::npos;
       at = text.find(open, at + 1)) {
    const std::size_t after = at + open.size();
    // A longer name with the same beginning is passed over: a search for "Ad" finds "<AdSystem>",
    // sees the "S" and goes on.
    if (after >= text.size() || !isNameEnd(text[after])) continue;
    const std::size_t tagEnd = text.find('>', after);
    if (tagEnd == std::string_view::npos) return std::nullopt;
    Element element;
    element.tag = text.substr(at, tagEnd + 1 - at);
    if (text[tagEnd - 1] == '/') {
      element.end = tagEnd + 1;
      return element;
    }
    const std::string close = "</" + std::string(name) + ">";
    const std::size_t closing = text.find(close, tagEnd + 1);
    // A missing end tag counts as no element, which also ends a caller's loop over the elements.
    if (closing == std::string_view::npos) return std::nullopt;
    element.body = text.substr(tagEnd + 1, closing - tagEnd - 1);
    element.end = closing + close.size();
    return element;
  }
  return std::nullopt;
}

// An attribute's decoded value, or absent.
std::optional<std::string> attribute(std::string_view tag, std::string_view name) {
  for (std::size_t at = tag.find(name); at != std::string_view::npos; at = tag.find(name, at + 1)) {
    // The name must follow white space, so that the end of a longer name does not match: looking
    // for "id" in adid="x" id="7" skips the first and returns "7".
    if (at == 0 || !std::isspace(static_cast<unsigned char>(tag[at - 1]))) continue;
    std::size_t next = at + name.size();
    while (next < tag.size() && std::isspace(static_cast<unsigned char>(tag[next]))) ++next;
    if (next >= tag.size() || tag[next] != '=') continue;
    ++next;
    while (next < tag.size() && std::isspace(static_cast<unsigned char>(tag[next]))) ++next;
    // Only quoted values are read, and the value ends at the same kind of quote that opened it.
    if (next >= tag.size() || (tag[next] != '"' && tag[next] != '\'')) return std::nullopt;
    const std::size_t end = tag.find(tag[next], next + 1);
    if (end == std::string_view::npos) return std::nullopt;
    return decodeEntities(tag.substr(next + 1, end - next - 1));
  }
  return std::nullopt;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

std::vector<DocumentAd> readAds(std::string_view text) {
  std::vector<DocumentAd> ads;
  // Each search starts behind the previous element, so adverts come out in document order.
  for (auto ad = nextElement(text, "Ad", 0); ad; ad = nextElement(text, "Ad", ad->end)) {
    DocumentAd entry;
    entry.id = attribute(ad->tag, "id").value_or("");
    entry.mediaId = mediaIdOf(entry.id);
    if (auto linear = nextElement(ad->body, "Linear", 0)) {
      if (auto duration = nextElement(linear->body, "Duration", 0)) {
        // Trimming is needed because clockMilliseconds accepts no surrounding white space, such as
        // the line breaks of an indented document. The decoded temporary lives until the call is
        // complete, so the trimmed view into it stays valid.
        entry.milliseconds = clockMilliseconds(trimmed(decodeEntities(duration->body)));
      }
    }
    // An advert without a Linear element or with an unreadable duration still has 0 milliseconds
    // here and is dropped.
    if (!entry.mediaId.empty() && entry.milliseconds > 0) ads.push_back(std::move(entry));
  }
  return ads;
}

}  // namespace

// Returns 0 for anything malformed, so callers cannot tell that from a real zero. "01:02:05.250"
// gives ((1 * 60 + 2) * 60 + 5) * 1000 + 250 = 3725250.
std::int64_t clockMilliseconds(std::string_view text) {
  // HH:MM:SS with optional .mmm; the hours may have more digits.
  std::int64_t parts[3] = {0, 0, 0};
  std::size_t at = 0;
  for (int part = 0; part < 3; ++part) {
    const std::size_t begin = at;
    // At most nine digits are taken per part, which keeps the sum far inside 64 bits; a tenth
    // digit fails the check for what must follow.
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])) &&
           at - begin < 9) {
      parts[part] = parts[part] * 10 + (text[at] - '0');
      ++at;
    }
    if (at == begin) return 0;
    if (part < 2) {
      if (at >= text.size() || text[at] != ':') return 0;
      ++at;
    }
  }
  if (parts[1] > 59 || parts[2] > 59) return 0;
  std::int64_t milliseconds = 0;
  if (at < text.size()) {
    if (text[at] != '.') return 0;
    ++at;
    std::int64_t scale = 100;
    const std::size_t begin = at;
    while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
      // Each digit weighs a tenth of the one before, so ".5" adds 500 and ".25" adds 250. From the
      // fourth digit on the scale is 0, so ".1239" adds 123.
      milliseconds += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    // A point without digits, or text behind the fraction, makes the whole time invalid.
    if (at == begin || at != text.size()) return 0;
  }
  return ((parts[0] * 60 + parts[1]) * 60 + parts[2]) * 1000 + milliseconds;
}

std::string mediaIdOf(std::string_view adId) {
  // The last marker counts, so "a_KL_b_KL_7" gives "7". An id that ends in the marker gives an
  // empty result, just like one without it.
  const std::size_t at = adId.rfind(kMarker);
  if (at == std::string_view::npos) return {};
  return std::string(adId.substr(at + kMarker.size()));
}

std::vector<DocumentAd> readVASTAds(std::string_view vast) {
  return readAds(withoutComments(vast));
}

DocumentTimeline readVMAPTimeline(std::string_view vmap) {
  const std::string text = withoutComments(vmap);
  DocumentTimeline timeline;
  // Prefixes are matched as literal text and not resolved as XML namespaces, so a document that
  // binds another prefix to the same namespace is not recognised.
  if (auto stream = nextElement(text, "kalvora:Stream", 0)) {
    timeline.milliseconds = clockMilliseconds(attribute(stream->tag, "duration").value_or(""));
  }
  for (auto adBreak = nextElement(text, "vmap:AdBreak", 0); adBreak;
       adBreak = nextElement(text, "vmap:AdBreak", adBreak->end)) {
    DocumentBreak entry;
    // An offset that is absent or not a clock time reads as 0, and the break is still added.
    entry.offsetMilliseconds =
        clockMilliseconds(attribute(adBreak->tag, "timeOffset").value_or(""));
    if (auto extension = nextElement(adBreak->body, "kalvora:AdBreak", 0)) {
      entry.milliseconds = clockMilliseconds(attribute(extension->tag, "duration").value_or(""));
    }
    // This calls readAds rather than readVASTAds because comments and CDATA were already taken out
    // of the whole VMAP. A break without inline VAST stays in the timeline.
    if (auto data = nextElement(adBreak->body, "vmap:VASTAdData", 0))
      entry.ads = readAds(data->body);
    timeline.breaks.push_back(std::move(entry));
  }
  return timeline;
}

}  // namespace kalvora::simulator
