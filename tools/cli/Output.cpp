/*
 * Renders one JSON value either as a single line or as indented text, and words errors through
 * ErrorReport. Results go to out_ and diagnostics to err_; in JSON mode error() writes to both.
 * The text form is built by printHuman(), which calls itself for nested values and uses temporary
 * Output objects to capture text in a string. Both streams are held by reference and must outlive
 * the object.
 */
#include "tools/cli/Output.h"

#include <sstream>
#include <string>

namespace kalvora::cli {

namespace {

// A value that fits on its line: a scalar, or an empty list or object.
bool isScalar(const nlohmann::ordered_json& value) {
  return (!value.is_object() && !value.is_array()) || value.empty();
}

// Expects a value that isScalar() accepted: a list or object that gets here is taken as empty.
// Strings are written without quotes, numbers and booleans as in JSON.
std::string scalarText(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "-";
  if (value.is_object() || value.is_array()) return "(none)";
  return value.dump();
}

// Texts from the command line and from documents need not be UTF-8; JSON output replaces what is
// not instead of throwing.
std::string dumpLine(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Output::Output(bool json, std::ostream& out, std::ostream& err)
    : json_(json), out_(out), err_(err) {}

void Output::print(const nlohmann::ordered_json& result) {
  if (json_) {
    out_ << dumpLine(result) << std::endl;
  } else {
    printHuman(result, 0);
    // printHuman() ends its lines with '\n' alone, so the whole result is flushed once here.
    out_.flush();
  }
}

void Output::note(std::string_view text) {
  // Dropped in JSON mode, where standard output is to hold JSON lines only.
  if (!json_) out_ << text << std::endl;
}

void Output::warning(std::string_view message) {
  err_ << "kalvora: warning: " << printable(message) << std::endl;
}

void Output::error(std::string_view message) { error(ErrorReport::fromMessage(message)); }

void Output::error(const platform::ErrorPtr& error, std::string_view context) {
  // The parameter hides the member functions of the same name, hence this->.
  this->error(ErrorReport::fromError(error), context);
}

void Output::error(const ErrorReport& report, std::string_view context) {
  errorLine(report, context);
  if (json_) out_ << dumpLine(errorJSON(report)) << std::endl;
}

void Output::errorLine(const ErrorReport& report, std::string_view context) {
  err_ << "kalvora: error: ";
  if (!context.empty()) err_ << printable(context) << ": ";
  err_ << report.text() << std::endl;
}

nlohmann::ordered_json Output::errorJSON(const ErrorReport& report) {
  return nlohmann::ordered_json{{"error", report.json()}};
}

void Output::printJSONError(std::ostream& out, std::string_view message) {
  out << dumpLine(errorJSON(ErrorReport::fromMessage(message))) << std::endl;
}

// Written as is in both modes and not flushed: the caller keeps the pieces well formed and calls
// flush().
void Output::write(std::string_view text) { out_ << text; }

void Output::flush() { out_.flush(); }

std::string Output::jsonText(const nlohmann::ordered_json& value) { return dumpLine(value); }

std::string Output::humanText(const nlohmann::ordered_json& value, int indent) const {
  std::ostringstream text;
  // A temporary Output in text mode writes into the string, so this gives the form for people even
  // when the object itself is in JSON mode.
  Output(false, text, err_).printHuman(value, indent);
  return text.str();
}

// Indents by two spaces per level of objects: {"a": 1, "b": {"c": []}} gives "a: 1", "b:" and "
// c: (none)".
void Output::printHuman(const nlohmann::ordered_json& value, int indent) {
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  if (isScalar(value)) {
    out_ << pad << scalarText(value) << '\n';
  } else if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      if (isScalar(member)) {
        out_ << pad << key << ": " << scalarText(member) << '\n';
      } else {
        out_ << pad << key << ":\n";
        printHuman(member, indent + 2);
      }
    }
  } else {
    for (const auto& item : value) {
      if (isScalar(item)) {
        out_ << pad << "- " << scalarText(item) << '\n';
        continue;
      }
      // The item's first line carries the dash; the rest line up under it.
      std::ostringstream nested;
      // Rendered at indent 0 and then split into lines, so that pad and dash are added once per
      // level: {"id": 1, "url": "x"} gives "- id: 1" and "  url: x".
      Output(false, nested, err_).printHuman(item, 0);
      std::istringstream lines(nested.str());
      std::string line;
      bool first = true;
      while (std::getline(lines, line)) {
        out_ << pad << (first ? "- " : "  ") << line << '\n';
        first = false;
      }
    }
  }
}

}  // namespace kalvora::cli
