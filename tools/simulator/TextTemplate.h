// TextTemplate: a document text with placeholders that the simulator fills per request.
//
// Placeholders are written {{NAME}}: {{BASE}} (the simulator's base URL,
// "http://127.0.0.1:<port>"), {{HOST}} (the same without its scheme, "127.0.0.1:<port>", for the
// VMAP stream element's urlDomain), {{SCENARIO}} (the scenario's name) and {{SESSION}} (the
// session identifier of the request).
// A template is checked once, when it is made, so that a misspelt placeholder is an error in the
// scenario and not a broken document at run time. Immutable after parse(): safe to share between
// threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalvora::simulator {

struct TemplateValues {
  std::string base;  // "http://" followed by host
  std::string scenario;
  std::string session;
  std::string host = {};
};

class TextTemplate {
 public:
  // An empty template.
  TextTemplate() = default;

  // Absent, with the reason in `error`, when the text holds an unknown placeholder.
  static std::optional<TextTemplate> parse(std::string_view text, std::string& error);
  // For texts known to be valid (the built-in scenarios); an unknown placeholder stays as written.
  static TextTemplate literal(std::string_view text);

  std::string render(const TemplateValues& values) const;
  bool empty() const { return pieces_.empty(); }

 private:
  enum class Slot { Text, Base, Host, Scenario, Session };
  struct Piece {
    Slot slot = Slot::Text;
    std::string text;
  };
  static std::optional<TextTemplate> build(std::string_view text, std::string* error);

  std::vector<Piece> pieces_;
};

}  // namespace kalvora::simulator
