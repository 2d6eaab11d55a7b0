/*
 * Turns a run into one JSON object or into lines of text. For text, lineOf() writes the stamp and
 * the padded kind, and detailsOf() picks the words that suit that kind. Values pass through
 * compact(), so a field that is missing and one that is null both read "-".
 */
#include "tools/cli/play/TimelineFormat.h"

#include <cstdio>

namespace kalvora::cli {

namespace {

using Json = nlohmann::ordered_json;

// Strings come out bare, without quotes or escapes. Other values are dumped on one line, with
// invalid UTF-8 replaced because dump() would otherwise throw.
std::string compact(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "-";
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string field(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  return it == entry.end() ? "-" : compact(*it);
}

// The fields other than those named, as "key=value" words.
std::string remainingFields(const Json& entry, std::initializer_list<const char*> shown) {
  // Each word brings its own leading space, so the result can be appended directly: a "position"
  // of 2.5 gives " position=2.5", and no fields give an empty string.
  std::string text;
  for (const auto& [key, value] : entry.items()) {
    bool skip = false;
    for (const char* name : shown) skip = skip || key == name;
    if (skip) continue;
    text += " " + key + "=" + compact(value);
  }
  return text;
}

std::string detailsOf(const Json& entry, const std::string& kind) {
  if (kind == "action") {
    std::string text = field(entry, "action") + "  (line " + field(entry, "line") + ")";
    if (const auto released = entry.find("released"); released != entry.end()) {
      text += " released=" + compact(*released);
    }
    return text;
  }
  if (kind == "callback") {
    return field(entry, "name") + remainingFields(entry, {"t", "kind", "name"});
  }
  if (kind == "beacon") {
    return field(entry, "type") + " advert=" + field(entry, "advert") + " " + field(entry, "url");
  }
  if (kind == "poll") {
    std::string text = field(entry, "poll") + " " + field(entry, "url") +
                       " status=" + field(entry, "status") + " " + field(entry, "outcome") +
                       " added=" + field(entry, "added") + " retry=" + field(entry, "retry");
    // The recorder writes a null code when there was none, so null counts as absent here.
    if (const auto code = entry.find("errorCode"); code != entry.end() && !code->is_null()) {
      text += " error=" + compact(*code);
    }
    return text;
  }
  if (kind == "policy") {
    return field(entry, "question") + " -> " + field(entry, "answer") +
           remainingFields(entry, {"t", "kind", "line", "question", "answer"}) + "  (line " +
           field(entry, "line") + ")";
  }
  if (kind == "error") {
    std::string text = field(entry, "call") + " failed";
    if (const auto code = entry.find("code"); code != entry.end() && !code->is_null()) {
      text += " with code " + compact(*code);
    }
    if (const auto message = entry.find("message"); message != entry.end()) {
      text += ": " + compact(*message);
    }
    return text;
  }
  // A kind without a layout of its own still shows all its fields.
  return remainingFields(entry, {"t", "kind"});
}

}  // namespace

Json TimelineFormat::toJSON(const PlayResult& result) {
  Json json;
  // Created before the loop, so a run without entries still has an empty array.
  json["timeline"] = Json::array();
  for (const auto& entry : result.timeline) json["timeline"].push_back(entry);
  json["final"] = result.final;
  return json;
}

std::string TimelineFormat::lineOf(const Timeline::Entry& entry) {
  const double t = entry.value("t", 0.0);
  const std::string kind = entry.value("kind", std::string("?"));
  char stamp[32];
  // 12.5 is printed as "12.500" behind four spaces.
  std::snprintf(stamp, sizeof stamp, "%10.3f", t);
  std::string line = std::string(stamp) + "  " + kind;
  // Pads to the eight letters of "callback": "poll" gets four spaces. The size test keeps the
  // unsigned subtraction from wrapping for a longer kind.
  line.append(kind.size() < 8 ? 8 - kind.size() : 0, ' ');
  line += "  " + detailsOf(entry, kind);
  return line;
}

void TimelineFormat::printText(std::ostream& out, const PlayResult& result) {
  for (const auto& entry : result.timeline) out << lineOf(entry) << '\n';
  out << "final:" << remainingFields(result.final, {}) << '\n';
}

}  // namespace kalvora::cli
