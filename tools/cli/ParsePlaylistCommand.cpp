// kalvora parse playlist: the tags of an HLS master playlist and the playlist as the library
// adapts it for the player (every URI absolute against the base URL).

#include "tools/cli/InputFile.h"
#include "tools/cli/ParseCommand.h"

#include "kalvora/platform/URL.h"
#include "loading/KLPlaylistParser.h"

#include <sstream>
#include <string>

namespace kalvora::cli {

namespace {

// configure() binds the two required options to file_ and base_, and run() reads them once the
// command line has been parsed. run() checks the base URL, reads the file, then parses it; a
// failure at any of these steps prints an error and returns 2 before any part of the result is
// written.
class ParsePlaylistCommand final : public Command {
 public:
  void configure(CLI::App& app) override {
    app.add_option("FILE", file_, "The playlist file, or - for standard input")->required();
    app.add_option("--base", base_,
                   "The URL the playlist was loaded from; relative URIs are resolved against it")
        ->option_text("URL")
        ->required();
    app.footer(
        "Output:\n"
        "  tags              every plain tag of the playlist (name with its '#', value as\n"
        "                    written), as the library reads it: the service's\n"
        "                    #EXT-X-KALVORA-ANALYTICS-URL and #EXT-X-KALVORA-PAUSE among them\n"
        "  adapted playlist  the playlist handed to the player: blank lines dropped, every URI\n"
        "                    line and URI attribute made absolute against --base\n"
        "Exit status: 0 parsed, 2 not a master playlist, unreadable file or bad --base.");
  }

  int run(Output& output) override {
    // Checked before the file is read, so that a bad --base is reported without consuming standard
    // input.
    const auto base = platform::URL::fromString(base_);
    if (!base) {
      output.error("--base is not an absolute URL: " + base_);
      return 2;
    }
    std::string error;
    const auto content = readInputFile(file_, error);
    if (!content) {
      output.error(error);
      return 2;
    }

    KLPlaylistParser parser(*base);
    // This has to come before adaptedData() below, which reads what the parse left in the parser.
    const auto tags = parser.parseMasterPlaylist(*content);
    if (!tags) {
      output.error(file_ +
                   " is not an HLS master playlist (no #EXT-X-STREAM-INF: line, or not "
                   "UTF-8 text)");
      return 2;
    }

    nlohmann::ordered_json tagObject = nlohmann::ordered_json::object();
    // The tag map's names are unique already. ordered_json's own insert searches the object for
    // every name, which made a playlist of many tags quadratic, so they are appended directly.
    auto& members = tagObject.get_ref<nlohmann::ordered_json::object_t&>();
    members.reserve(tags->size());
    for (const auto& [name, value] : *tags) {
      // Container is the std::vector beneath ordered_json's object type. Its emplace_back appends
      // the pair without looking for an equal key, so this relies on the names being unique.
      members.nlohmann::ordered_json::object_t::Container::emplace_back(name, value);
    }
    // With no adapted data this is an empty string, so --json gives "" rather than null and people
    // see no lines after the note.
    const std::string adapted = parser.adaptedData().value_or("");

    if (output.json()) {
      nlohmann::ordered_json result;
      result["file"] = file_;
      result["base"] = base->absoluteString();
      result["tags"] = std::move(tagObject);
      result["adaptedPlaylist"] = adapted;
      output.print(result);
      // The return keeps the code below from using tagObject, which has been moved into result.
      return 0;
    }
    output.print(nlohmann::ordered_json{{"tags", std::move(tagObject)}});
    output.note("adapted playlist:");
    // getline drops the '\n' it splits at, so a newline at the end of the playlist adds no empty
    // line.
    std::istringstream lines(adapted);
    std::string line;
    while (std::getline(lines, line)) output.note("  " + line);
    return 0;
  }

 private:
  std::string file_;
  std::string base_;
};

const ParseRegistration kPlaylist{"playlist",
                                  "Show the tags of an HLS master playlist and its adapted form",
                                  [] { return std::make_unique<ParsePlaylistCommand>(); }};

}  // namespace

}  // namespace kalvora::cli
