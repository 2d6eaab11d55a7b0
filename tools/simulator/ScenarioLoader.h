// ScenarioLoader: reads scenarios from folders of files.
//
// A scenario folder is named after its scenario and holds a scenario.json and the documents it
// names:
//
//   <root>/<name>/scenario.json
//   <root>/<name>/master.m3u8, vast-1.xml, vast-2.xml, ...
//
// scenario.json is one JSON object; every key is optional:
//
//   "description"      text shown in listings
//   "master"           file of the master playlist template; default: the generated one
//   "analyticsTag"     true/false, the generated master's analytics tag (default true)
//   "pauseTag"         true/false, the generated master's pause tag (default false)
//   "vmap"             the VMAP document of on-demand and start-over loads (/vmap/<name>),
//                      written as an "analytics" entry
//   "analytics"        the analytics poll sequence: a list whose entries are a file name,
//                      {"file": name, "contentType": type} or
//                      {"text": document, "contentType": type}; an object entry may also
//                      carry "retryAfter" (as below, for this answer only) and a failure in the
//                      place of the document or beside it: "status" (100 to 599), "delayMs",
//                      "emptyBody": true, "content": "html" or "media-playlist", "drop": true
//   "retryAfter"       Retry-After of the analytics answers: a whole number, a text sent as
//                      written, or null for no header (default 11)
//   "pauseRetryAfter"  the same for the pause URL (default 11)
//   "redirect"         the Location of /redirect/<name> (a template); default: the own master
//   "redirectStatus"   300 to 399 (default 302)
//   "gzip"             true/false: gzip the documents for requests that accept it
//   "faults"           a list of fault objects (Fault.h) without "scenario"
//   "stream"           a generated HLS stream (HlsStreams.h), an object whose keys are optional:
//                      "segmentSeconds" (0.5 to 30, default 1), "windowSegments" (1 to 100,
//                      default 6), "breakAt" (stream seconds of the live break, default 4) and
//                      "contentSeconds" (on demand, for a VMAP without a stream duration); the
//                      generated master playlist then has the stream's one variant. With a "vmap"
//                      the stream is on demand, otherwise live with the analytics' adverts
//
// Documents are templates ({{BASE}}, {{SCENARIO}}, {{SESSION}}; TextTemplate.h). Their content
// type follows the file extension (.m3u8, .xml, .json; text/plain otherwise) unless given.
// File names are relative to the scenario folder and must stay inside it: absolute names, ".."
// and links that lead out are refused. Unknown keys, wrong types, missing or oversized files are
// errors that name the scenario and the problem, and so are documents that come to more than
// kMaxScenarioSize in all (the same file may be listed many times). Stateless; safe from any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/simulator/Scenario.h"

namespace kalvora::simulator {

class ScenarioLoader {
 public:
  static constexpr const char* kScenarioFile = "scenario.json";
  static constexpr std::uintmax_t kMaxFileSize = 8 * 1024 * 1024;
  static constexpr std::size_t kMaxDocuments = 1000;
  static constexpr std::uintmax_t kMaxScenarioSize = 64 * 1024 * 1024;

  struct Result {
    std::vector<Scenario> scenarios;             // sorted by name
    std::vector<std::string> errors;             // one per scenario that could not be loaded
    std::vector<std::filesystem::path> skipped;  // entries that are not scenario folders, sorted
  };

  // Every subfolder of the root that holds a scenario.json (hidden ones aside) is a scenario; a
  // bad one is reported in `errors` and the others still load. Other entries are listed in
  // `skipped`.
  static Result loadFolder(const std::filesystem::path& root);
  // One scenario folder; its name is the folder's name.
  static std::optional<Scenario> loadScenario(const std::filesystem::path& folder,
                                              std::string& error);
  // Letters, digits, ".", "_" and "-", starting with a letter or digit, at most 64 characters.
  static bool isValidName(std::string_view name);
};

}  // namespace kalvora::simulator
