// Output: how a command of the kalvora tool prints its results.
//
// A command builds its result as JSON and hands it to print(): with --json it is written as one
// line of JSON (so that a script can read it line by line), otherwise as indented "key: value"
// lines for people. Notes are for people only; warnings and errors go to standard error, except
// that in JSON mode an error is also printed on standard output as {"error": message}. Used by
// one thread at a time.
#pragma once

#include <iostream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>

namespace kalvora::cli {

class Output {
 public:
  explicit Output(bool json, std::ostream& out = std::cout, std::ostream& err = std::cerr);

  bool json() const { return json_; }

  void print(const nlohmann::ordered_json& result);
  void note(std::string_view text);
  void warning(std::string_view message);
  void error(std::string_view message);
  // The {"error": message} line alone, for errors that were already shown on standard error.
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
