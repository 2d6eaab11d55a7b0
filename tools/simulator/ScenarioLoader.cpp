/*
 * Turns folders on disk into Scenario values. loadFolder() separates scenario folders from other
 * entries and hands each one to loadScenario(), which reads the scenario file through a
 * FolderReader, parses the JSON and lets a ScenarioParser check it key by key. The parser goes
 * back to the same FolderReader for the files that the JSON names, so they meet the same path and
 * size checks. Errors travel upward as text in an out-parameter, beside an empty optional or
 * false, and gain context on the way. A scenario that fails to load adds an error and does not
 * stop the others.
 */
#include "tools/simulator/ScenarioLoader.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tools/simulator/StreamDocuments.h"

namespace kalvora::simulator {

namespace fs = std::filesystem;

namespace {

// The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there,
// compare below 0x20 and get all non-ASCII text refused. CR and LF count as control characters, so
// a text that passes cannot break a header line in two.
bool hasControlCharacters(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7F'; });
}

// Only the last extension counts and the comparison is case-sensitive, so "ads.XML" is served as
// text/plain unless its entry names a contentType.
std::string contentTypeFor(const fs::path& file) {
  const std::string extension = file.extension().string();
  if (extension == ".m3u8") return kPlaylistContentType;
  if (extension == ".xml") return kXMLContentType;
  if (extension == ".json") return "application/json";
  return "text/plain";
}

// True when `inner` is `outer` or lies below it; both must be canonical.
bool isInside(const fs::path& inner, const fs::path& outer) {
  auto mismatch = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
  return mismatch.first == outer.end();
}

// Reads the scenario's files, refusing any name that would lead out of its folder.
class FolderReader {
 public:
  // The folder must already be canonical, because read() compares it with a canonical path; a
  // symbolic link left in it would make every file seem to lie outside.
  explicit FolderReader(fs::path canonicalFolder) : folder_(std::move(canonicalFolder)) {}

  std::optional<std::string> read(std::string_view reference, std::string& error) const {
    const fs::path relative(reference);
    // An absolute path would replace folder_ in the join below. On Windows a name with only a
    // drive or only a leading separator is not absolute, yet it also overrides part of the base,
    // hence the two extra tests.
    if (reference.empty() || relative.is_absolute() || relative.has_root_name() ||
        relative.has_root_directory()) {
      error =
          "file \"" + std::string(reference) + "\" must be a name relative to the scenario folder";
      return std::nullopt;
    }
    // Only a component that is exactly ".." is refused, so "a..b.xml" passes, but "sub/../a.xml"
    // does not, although it would stay inside the folder.
    for (const fs::path& part : relative) {
      if (part == "..") {
        error = "file \"" + std::string(reference) + "\" must not contain \"..\"";
        return std::nullopt;
      }
    }
    std::error_code failure;
    // Resolves symbolic links, which the checks on the written name cannot see. A link in the
    // folder that points elsewhere gets this far and is then caught by isInside(). canonical()
    // also needs the file to exist, so a missing one ends here.
    const fs::path resolved = fs::canonical(folder_ / relative, failure);
    if (failure) {
      error = "file \"" + std::string(reference) + "\" not found";
      return std::nullopt;
    }
    if (!isInside(resolved, folder_)) {
      error = "file \"" + std::string(reference) + "\" leads out of the scenario folder";
      return std::nullopt;
    }
    return readFile(resolved, std::string(reference), error);
  }

  static std::optional<std::string> readFile(const fs::path& path, const std::string& label,
                                             std::string& error) {
    std::error_code failure;
    // Keeps directories, pipes and devices away from the read below, where opening a pipe could
    // block. With the error_code overload a failed lookup gives false instead of an exception.
    if (!fs::is_regular_file(path, failure)) {
      error = "\"" + label + "\" is not a file";
      return std::nullopt;
    }
    // The limit is tested before the buffer of that size is allocated; a file of exactly
    // kMaxFileSize bytes still passes.
    const std::uintmax_t size = fs::file_size(path, failure);
    if (failure || size > ScenarioLoader::kMaxFileSize) {
      error = "\"" + label + "\" is larger than " +
              std::to_string(ScenarioLoader::kMaxFileSize / (1024 * 1024)) + " MiB";
      return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      error = "\"" + label + "\" cannot be read";
      return std::nullopt;
    }
    // At most the size checked above, even if the file grows meanwhile.
    std::string text(static_cast<std::size_t>(size), '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Reaching the end early sets failbit and eofbit but not badbit, so a file that shrank since
    // the size check is not an error here.
    if (in.bad()) {
      error = "\"" + label + "\" cannot be read";
      return std::nullopt;
    }
    // Cuts the buffer to what was really read. If 100 bytes were expected and 80 came, the text
    // would otherwise end in 20 NUL characters.
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
  }

 private:
  fs::path folder_;
};

class ScenarioParser {
 public:
  // Keeps a reference to the reader, which must outlive the parser; the name is copied.
  ScenarioParser(std::string name, const FolderReader& files)
      : files_(files), name_(std::move(name)) {}

  // Works once per parser: the keys fill scenario_ in place, success moves it out, and a failure
  // leaves it half filled. nlohmann::json keeps object keys sorted, so with several mistakes the
  // one reported first follows key order, not the order in the file.
  std::optional<Scenario> parse(const nlohmann::json& root, std::string& error) {
    if (!root.is_object()) return fail(error, "the top level must be a JSON object");
    // These three wait until the loop ends, because the choice of master playlist depends on which
    // of them, and whether "stream", were given.
    std::optional<std::string> masterFile;
    std::optional<bool> analyticsTag;
    std::optional<bool> pauseTag;
    for (const auto& [key, value] : root.items()) {
      if (key == "description") {
        if (!value.is_string()) return fail(error, "\"description\" must be a text");
        scenario_.description = value.get<std::string>();
      } else if (key == "master") {
        if (!value.is_string()) return fail(error, "\"master\" must be a file name");
        masterFile = value.get<std::string>();
      } else if (key == "analyticsTag" || key == "pauseTag") {
        if (!value.is_boolean()) return fail(error, "\"" + key + "\" must be true or false");
        (key == "analyticsTag" ? analyticsTag : pauseTag) = value.get<bool>();
      } else if (key == "gzip") {
        if (!value.is_boolean()) return fail(error, "\"gzip\" must be true or false");
        scenario_.gzip = value.get<bool>();
      } else if (key == "analytics") {
        if (!parseAnalytics(value, error)) return std::nullopt;
      } else if (key == "vmap") {
        auto document = parseDocument(value, "vmap", error);
        if (!document) return std::nullopt;
        scenario_.vmap = std::move(*document);
      } else if (key == "retryAfter") {
        if (!parseRetryAfter(value, key, scenario_.retryAfter, error)) return std::nullopt;
      } else if (key == "pauseRetryAfter") {
        if (!parseRetryAfter(value, key, scenario_.pauseRetryAfter, error)) return std::nullopt;
      } else if (key == "redirect") {
        if (!value.is_string()) return fail(error, "\"redirect\" must be a URL text");
        const std::string location = value.get<std::string>();
        if (location.empty() || hasControlCharacters(location)) {
          return fail(error, "\"redirect\" must be a non-empty URL without control characters");
        }
        std::string templateError;
        auto parsed = TextTemplate::parse(location, templateError);
        if (!parsed) return fail(error, "\"redirect\": " + templateError);
        scenario_.redirectLocation = std::move(*parsed);
      } else if (key == "redirectStatus") {
        // The range is tested on the 64-bit value before the narrowing to int below. Otherwise
        // 4294967598, which is 2^32 + 302, could turn into 302 and pass.
        if (!value.is_number_integer() || value.get<std::int64_t>() < 300 ||
            value.get<std::int64_t>() > 399) {
          return fail(error, "\"redirectStatus\" must be a whole number from 300 to 399");
        }
        scenario_.redirectStatus = value.get<int>();
      } else if (key == "faults") {
        if (!parseFaults(value, error)) return std::nullopt;
      } else if (key == "stream") {
        if (!parseStream(value, error)) return std::nullopt;
      } else {
        // Refusing unknown keys makes a misspelt option show up as an error instead of silently
        // leaving the default in force.
        return fail(error, "unknown key \"" + key + "\"");
      }
    }
    // Tests whether the tags were given, not their values, so even "pauseTag": false is refused
    // beside "master".
    if (masterFile && (analyticsTag || pauseTag)) {
      return fail(error, "\"analyticsTag\" and \"pauseTag\" apply only without \"master\"");
    }
    if (masterFile) {
      // The content type guessed from the file's extension is dropped: a master is served as a
      // playlist whatever its file is called. Its size still counts towards the scenario's total.
      auto document = loadDocument(*masterFile, std::nullopt, error);
      if (!document) return std::nullopt;
      scenario_.master = std::move(document->body);
      scenario_.masterContentType = kPlaylistContentType;
    } else if (scenario_.stream) {
      // An explicit false is accepted here, since it asks for nothing that a stream lacks.
      if (pauseTag.value_or(false)) {
        return fail(error,
                    "\"pauseTag\" does not go with \"stream\": its streams are live or on demand");
      }
      // Only the master and its content type are taken over. Assigning the whole generated
      // scenario would wipe the documents and options parsed above, and its empty stream
      // description would replace the parsed one.
      Scenario generated = Scenario::withStream(name_, analyticsTag.value_or(true), {});
      scenario_.master = std::move(generated.master);
      scenario_.masterContentType = std::move(generated.masterContentType);
    } else {
      Scenario generated =
          Scenario::withDefaultMaster(name_, analyticsTag.value_or(true), pauseTag.value_or(false));
      scenario_.master = std::move(generated.master);
      scenario_.masterContentType = std::move(generated.masterContentType);
    }
    scenario_.name = name_;
    // Without the move a member would be copied on return, with all its documents.
    return std::move(scenario_);
  }

 private:
  // Returning nullopt_t lets one helper serve functions that return an optional of different
  // types; reject() is its twin for those that return bool.
  std::nullopt_t fail(std::string& error, const std::string& message) const {
    error = message;
    return std::nullopt;
  }
  bool reject(std::string& error, const std::string& message) const {
    error = message;
    return false;
  }

  std::optional<ScenarioDocument> loadDocument(const std::string& file,
                                               std::optional<std::string> contentType,
                                               std::string& error) {
    auto text = files_.read(file, error);
    if (!text) return std::nullopt;
    // Each entry holds its own copy, so a file listed a thousand times counts a thousand times.
    documentBytes_ += text->size();
    // The sum covers the master, VMAP and analytics files. Inline texts do not pass through here;
    // they are part of the scenario file, whose own size limit bounds them. The check comes before
    // the template is parsed, so at most one file beyond the limit is ever held.
    if (documentBytes_ > ScenarioLoader::kMaxScenarioSize) {
      error = "\"" + file + "\" takes the scenario's documents over " +
              std::to_string(ScenarioLoader::kMaxScenarioSize / (1024 * 1024)) + " MiB";
      return std::nullopt;
    }
    std::string templateError;
    auto body = TextTemplate::parse(*text, templateError);
    if (!body) {
      error = "\"" + file + "\": " + templateError;
      return std::nullopt;
    }
    return ScenarioDocument{file, std::move(*body), contentType.value_or(contentTypeFor(file))};
  }

  bool parseAnalytics(const nlohmann::json& list, std::string& error) {
    if (!list.is_array()) return reject(error, "\"analytics\" must be a list");
    // Checked before the loop, so an overlong list is refused without reading a file. An empty
    // list is accepted and leaves the scenario without analytics documents.
    if (list.size() > ScenarioLoader::kMaxDocuments) {
      return reject(error, "\"analytics\" lists more than " +
                               std::to_string(ScenarioLoader::kMaxDocuments) + " documents");
    }
    for (const nlohmann::json& entry : list) {
      std::optional<ScenarioDocument> document = parseDocument(entry, "analytics", error);
      if (!document) return false;
      scenario_.analytics.push_back(std::move(*document));
    }
    return true;
  }

  // A file name, or an object with the document ("file" or "text", "contentType"), this
  // answer's "retryAfter", and the keys of a failure in its place.
  std::optional<ScenarioDocument> parseDocument(const nlohmann::json& entry, const char* where,
                                                std::string& error) {
    // A bare string is short for an object with only "file": no fault, no Retry-After of its own,
    // and a content type taken from the extension.
    if (entry.is_string()) return loadDocument(entry.get<std::string>(), std::nullopt, error);
    if (!entry.is_object()) {
      return fail(error,
                  std::string("an \"") + where + "\" entry must be a file name or an object");
    }
    std::optional<std::string> file;
    std::optional<std::string> text;
    std::optional<std::string> contentType;
    std::optional<std::optional<std::string>> retryAfter;
    Fault fault;
    bool hasFault = false;
    for (const auto& [key, value] : entry.items()) {
      if (key == "file" || key == "text" || key == "contentType") {
        if (!value.is_string()) return fail(error, "\"" + key + "\" must be a text");
        (key == "file" ? file : key == "text" ? text : contentType) = value.get<std::string>();
      } else if (key == "retryAfter") {
        std::optional<std::string> own;
        if (!parseRetryAfter(value, key, own, error)) return std::nullopt;
        // A JSON null leaves `own` empty, yet the assignment still sets the outer optional. That
        // is what separates "send no header" from a key that was not given, where the scenario's
        // value applies.
        retryAfter = std::move(own);
      } else if (key == "status" || key == "delayMs" || key == "emptyBody" || key == "content" ||
                 key == "drop") {
        bool known = false;
        if (!readFaultKey(key, value, fault, known, error)) return std::nullopt;
        hasFault = true;
      } else {
        return fail(error, "unknown key \"" + key + "\" in an \"" + where + "\" entry");
      }
    }
    // A failure that replaces the document stands on its own; a status or a delay may shape a
    // document, and a status alone answers a short text.
    const bool replaced = fault.emptyBody || fault.body || fault.drop;
    if (file && text) {
      return fail(error,
                  std::string("an \"") + where + "\" entry takes either \"file\" or \"text\"");
    }
    if (replaced && (file || text)) {
      return fail(error,
                  std::string("an \"") + where +
                      "\" entry with \"emptyBody\", \"content\" or \"drop\" takes no document");
    }
    // {"status": 503} passes and becomes a document with an empty body, while {"retryAfter": 5}
    // alone is refused because nothing in it says what to answer.
    if (!file && !text && !replaced && !fault.status) {
      return fail(error, std::string("an \"") + where +
                             "\" entry needs \"file\", \"text\" or a failure in their place");
    }
    // Done before a file is loaded and for both kinds of document, so an invalid type costs no
    // read.
    if (contentType && (contentType->empty() || hasControlCharacters(*contentType))) {
      return fail(error, "\"contentType\" must be a non-empty text without control characters");
    }
    ScenarioDocument document;
    if (file) {
      auto loaded = loadDocument(*file, contentType, error);
      if (!loaded) return std::nullopt;
      document = std::move(*loaded);
    } else if (text) {
      std::string templateError;
      // An inline text has no extension to judge by, so it counts as XML unless the entry says
      // otherwise.
      auto body = TextTemplate::parse(*text, templateError);
      if (!body) return fail(error, "inline document: " + templateError);
      document =
          ScenarioDocument{"inline", std::move(*body), contentType.value_or(kXMLContentType)};
    } else {
      // The body stays empty, which tells the user of the document that the fault takes its place.
      document.name = "failure";
    }
    if (hasFault) document.fault = fault;
    document.retryAfter = std::move(retryAfter);
    return document;
  }

  // With the key absent this is not called and the default "11" stands. A null removes the header,
  // 30 becomes "30", and a text such as "soon" is kept as written, since it need not be a number.
  // -1, 1.5 and "" are refused.
  bool parseRetryAfter(const nlohmann::json& value, const std::string& key,
                       std::optional<std::string>& out, std::string& error) const {
    if (value.is_null()) {
      out.reset();
    } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
      out = std::to_string(value.get<std::int64_t>());
    } else if (value.is_string() && !value.get<std::string>().empty() &&
               !hasControlCharacters(value.get<std::string>())) {
      out = value.get<std::string>();
    } else {
      return reject(error, "\"" + key +
                               "\" must be a whole number of seconds, a non-empty text without "
                               "control characters, or null");
    }
    return true;
  }

  // Seconds within [low, high], written as a JSON number.
  bool readSeconds(const nlohmann::json& value, const std::string& key, double low, double high,
                   double& out, std::string& error) const {
    // The type test has to come first: get<double>() throws on a text, and loadScenario() catches
    // exceptions only around the JSON parse. Both bounds are inclusive.
    if (!value.is_number() || value.get<double>() < low || value.get<double>() > high) {
      return reject(error, "\"stream\": \"" + key + "\" must be a number of seconds from " +
                               numberText(low) + " to " + numberText(high));
    }
    out = value.get<double>();
    return true;
  }

  // std::to_string() writes six decimals, so 0.5 arrives as "0.500000" and becomes "0.5", while 30
  // goes from "30.000000" to "30." and then "30". The decimal point stops the trimming before it
  // reaches the zero of 30.
  static std::string numberText(double value) {
    std::string text = std::to_string(value);
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text;
  }

  // Keys left out keep the defaults of StreamDescription, so "stream": {} is enough to turn
  // streaming on and make parse() choose the stream's master playlist.
  bool parseStream(const nlohmann::json& object, std::string& error) {
    if (!object.is_object()) return reject(error, "\"stream\" must be an object");
    StreamDescription stream;
    for (const auto& [key, value] : object.items()) {
      if (key == "segmentSeconds") {
        if (!readSeconds(value, key, kMinSegmentSeconds, kMaxSegmentSeconds, stream.segmentSeconds,
                         error)) {
          return false;
        }
      } else if (key == "windowSegments") {
        if (!value.is_number_integer() || value.get<std::int64_t>() < 1 ||
            value.get<std::int64_t>() > kMaxWindowSegments) {
          return reject(error, "\"stream\": \"windowSegments\" must be a whole number from 1 to " +
                                   std::to_string(kMaxWindowSegments));
        }
        stream.windowSegments = value.get<int>();
      } else if (key == "breakAt") {
        if (!readSeconds(value, key, 0, kMaxStreamSeconds, stream.breakAt, error)) return false;
      } else if (key == "contentSeconds") {
        // Read into a local because the target is an optional: it is set only once the value has
        // passed, and a given 0 remains distinct from no value.
        double seconds = 0;
        if (!readSeconds(value, key, 0, kMaxStreamSeconds, seconds, error)) return false;
        stream.contentSeconds = seconds;
      } else {
        return reject(error, "unknown key \"" + key + "\" in \"stream\"");
      }
    }
    scenario_.stream = stream;
    return true;
  }

  static constexpr double kMinSegmentSeconds = 0.5;
  static constexpr double kMaxSegmentSeconds = 30;
  static constexpr std::int64_t kMaxWindowSegments = 100;
  // Twelve hours, or 43200 seconds; it bounds both "breakAt" and "contentSeconds".
  static constexpr double kMaxStreamSeconds = 12 * 3600;

  bool parseFaults(const nlohmann::json& list, std::string& error) {
    if (!list.is_array()) return reject(error, "\"faults\" must be a list");
    for (const nlohmann::json& entry : list) {
      std::string faultError;
      // The scenario's name goes along because its faults are tied to it. The first bad rule
      // rejects the whole scenario.
      auto rule = parseFaultRule(entry, name_, faultError);
      if (!rule) return reject(error, "\"faults\": " + faultError);
      scenario_.faults.push_back(std::move(*rule));
    }
    return true;
  }

  const FolderReader& files_;
  std::string name_;
  Scenario scenario_;
  // Running total for loadDocument(), never reset, so each scenario needs a parser of its own.
  std::uintmax_t documentBytes_ = 0;
};

}  // namespace

// Starting with a letter or digit rules out ".", ".." and hidden folders. The name also becomes
// one segment of the URL path, where a "/" or ";" would be cut off by RoutePath::parse().
bool ScenarioLoader::isValidName(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  auto isAlnum = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  };
  if (!isAlnum(name.front())) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return isAlnum(c) || c == '.' || c == '_' || c == '-'; });
}

std::optional<Scenario> ScenarioLoader::loadScenario(const fs::path& folder, std::string& error) {
  // Taken from the path as given, before links are resolved, so a linked folder goes by the link's
  // name. A path ending in a separator has an empty file name, which is why the error text falls
  // back to the full path.
  const std::string name = folder.filename().string();
  auto fail = [&](const std::string& message) {
    error = (name.empty() ? folder.string() : name) + ": " + message;
    return std::nullopt;
  };
  if (!isValidName(name)) {
    return fail(
        "not a valid scenario name (letters, digits, \".\", \"_\" and \"-\", starting "
        "with a letter or digit)");
  }
  std::error_code failure;
  const fs::path canonicalFolder = fs::canonical(folder, failure);
  if (failure || !fs::is_directory(canonicalFolder, failure)) return fail("not a folder");
  FolderReader files(canonicalFolder);
  std::string readError;
  // Going through the reader subjects the scenario file itself to the size limit and refuses a
  // link that leads out of the folder.
  auto text = files.read(kScenarioFile, readError);
  if (!text) return fail(readError);
  nlohmann::json root;
  try {
    // Malformed JSON is the one case reported by exception here; ScenarioParser tests a value's
    // type before each of its get<>() calls.
    root = nlohmann::json::parse(*text);
  } catch (const nlohmann::json::exception& exception) {
    // Drop the library's "[json.exception.parse_error.101] " tag; the message itself is clear.
    std::string message = exception.what();
    if (message.starts_with("[json.exception.")) {
      const std::size_t end = message.find("] ");
      if (end != std::string::npos) message.erase(0, end + 2);
    }
    return fail(std::string(kScenarioFile) + ": " + message);
  }
  std::string parseError;
  auto scenario = ScenarioParser(name, files).parse(root, parseError);
  // The final message names the scenario, then the scenario file, then the parser's complaint.
  if (!scenario) return fail(std::string(kScenarioFile) + ": " + parseError);
  return scenario;
}

ScenarioLoader::Result ScenarioLoader::loadFolder(const fs::path& root) {
  Result result;
  std::error_code failure;
  fs::directory_iterator entries(root, failure);
  if (failure) {
    result.errors.push_back(root.string() + ": cannot read the scenario folder (" +
                            failure.message() + ")");
    return result;
  }
  std::vector<fs::path> folders;
  for (const fs::directory_entry& entry : entries) {
    const std::string name = entry.path().filename().string();
    // Hidden entries appear in none of the result's lists, not even in `skipped`.
    if (name.starts_with(".")) continue;
    // Only a folder with a scenario file is a scenario; whatever else lies beside them (a
    // scripts/ folder, a README) is set aside, not refused. A scenario file that cannot even be
    // looked at counts as there, so that the load names the problem.
    if (entry.is_directory(failure) &&
        fs::status(entry.path() / kScenarioFile, failure).type() != fs::file_type::not_found) {
      // A folder with an invalid name is collected as well, so that loadScenario() reports it as
      // an error.
      folders.push_back(entry.path());
    } else {
      result.skipped.push_back(entry.path());
    }
  }
  // Directory iteration has no defined order; sorting makes the order of scenarios, errors and
  // skipped entries repeatable.
  std::sort(folders.begin(), folders.end());
  std::sort(result.skipped.begin(), result.skipped.end());
  for (const fs::path& folder : folders) {
    std::string error;
    if (auto scenario = loadScenario(folder, error)) {
      result.scenarios.push_back(std::move(*scenario));
    } else {
      result.errors.push_back(std::move(error));
    }
  }
  return result;
}

}  // namespace kalvora::simulator
