// Output: how a command of the kalvora tool prints its results and its failures.
//
// A command builds its result as JSON and hands it to print(): with --json it is written as one
// line of JSON (so that a script can read it line by line), otherwise as indented "key: value"
// lines for people. Notes are for people only. Warnings and errors go to standard error as one
// "kalvora: warning: ..." or "kalvora: error: ..." line with unprintable bytes escaped; in JSON
// mode an error is also printed on standard output as the one object
// {"error": {"code": number or null, "name": text or null, "message": text}} (ErrorText.h), so
// that every failure of every command reads the same. Used by one thread at a time.
#pragma once

#include <iostream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>

#include "kalvora/platform/Error.h"
#include "tools/cli/ErrorText.h"

namespace kalvora::cli {

class Output {
 public:
  explicit Output(bool json, std::ostream& out = std::cout, std::ostream& err = std::cerr);

  bool json() const { return json_; }

  void print(const nlohmann::ordered_json& result);
  void note(std::string_view text);
  void warning(std::string_view message);
  // A failure found by the tool itself (a bad argument, an unreadable file): no code.
  void error(std::string_view message);
  // A failure of the library or the transfer, with its code and name; context, when given,
  // leads the line on standard error ("cannot load: KRErrorBadStatus (7012): ...").
  void error(const platform::ErrorPtr& error, std::string_view context = {});
  void error(const ErrorReport& report, std::string_view context = {});
  // The standard-error line alone, for a command whose JSON result already carries the report
  // under "error" (errorJSON's member).
  void errorLine(const ErrorReport& report, std::string_view context = {});

  // {"error": {...}} for the report.
  static nlohmann::ordered_json errorJSON(const ErrorReport& report);
  // The {"error": {...}} line alone for a message of the tool's own, for errors that were
  // already shown on standard error.
  static void printJSONError(std::ostream& out, std::string_view message);

  // For results too large to build whole, which a command writes piece by piece: raw text on
  // standard output, a value as print() would write it inside a JSON line, and a value as
  // print() would write it for people at the given indent.
  void write(std::string_view text);
  void flush();
  static std::string jsonText(const nlohmann::ordered_json& value);
  std::string humanText(const nlohmann::ordered_json& value, int indent) const;

 private:
  void printHuman(const nlohmann::ordered_json& value, int indent);

  bool json_;
  std::ostream& out_;
  std::ostream& err_;
};

}  // namespace kalvora::cli
