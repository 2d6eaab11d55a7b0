// XMLReader: an event-driven XML reader on expat, run once over a byte buffer.
//
// Namespace processing is off: names arrive exactly as written, prefix included. Events come in
// document order: element starts with their attributes, element ends, character data in one or
// more chunks, and CDATA sections as their own event (never as character data). A delegate may
// stop the run from any event with abortParsing(); parse() then gives false with an error.
// External entities are never loaded, and entity expansion is bounded by expat. One reader is
// used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kalvora/platform/Error.h"

namespace kalvora::platform {

class XMLReader;

// The attributes of one element start, valid only during the event.
class XMLAttributes {
 public:
  explicit XMLAttributes(const char** pairs) : pairs_(pairs) {}
  std::optional<std::string_view> value(std::string_view name) const;
  std::size_t size() const;
  // Calls fn(name, value) for each attribute in document order.
  template <typename Fn>
  void forEach(Fn&& fn) const {
    for (const char** p = pairs_; p && p[0]; p += 2)
      fn(std::string_view(p[0]), std::string_view(p[1]));
  }

 private:
  const char** pairs_;
};

class XMLReaderDelegate {
 public:
  virtual ~XMLReaderDelegate() = default;
  virtual void didStartElement(XMLReader& reader, std::string_view name,
                               const XMLAttributes& attributes) {
    (void)reader, (void)name, (void)attributes;
  }
  virtual void didEndElement(XMLReader& reader, std::string_view name) { (void)reader, (void)name; }
  virtual void foundCharacters(XMLReader& reader, std::string_view text) {
    (void)reader, (void)text;
  }
  virtual void foundCDATA(XMLReader& reader, std::string_view text) { (void)reader, (void)text; }
  // Told once when the document is malformed or the run was stopped.
  virtual void parseErrorOccurred(XMLReader& reader, const Error& error) {
    (void)reader, (void)error;
  }
};

class XMLReader {
 public:
  // Error codes of kXMLErrorDomain beyond expat's own (which are passed through).
  static constexpr std::int64_t kAbortedByDelegate = 512;
  static constexpr std::int64_t kEmptyDocument = 513;

  XMLReader(std::string_view data, XMLReaderDelegate& delegate);
  ~XMLReader();
  XMLReader(const XMLReader&) = delete;
  XMLReader& operator=(const XMLReader&) = delete;

  // Runs once to the end of the document. True when it ended without error; later calls give
  // the same answer. An exception thrown by the delegate stops the run and leaves parse().
  bool parse();
  // Stops the run from inside an event (or, called before parse(), keeps it from starting).
  // A reason, when given, is added to the error's description ("... stopped by its delegate:
  // <reason> at line L, column C") so that people reading the error see why.
  void abortParsing();
  void abortParsing(std::string_view reason);
  // Absent after a successful run.
  ErrorPtr parserError() const { return error_; }
  // Position of the current event (1-based line, 0-based column).
  std::size_t lineNumber() const;
  std::size_t columnNumber() const;
  // The bytes of the current event in the data: the offset of its first byte and the offset
  // after its last. An empty element's end event has no bytes of its own; both offsets are then
  // the end of its tag.
  std::size_t eventStartOffset() const;
  std::size_t eventEndOffset() const;

 private:
  enum class State { kIdle, kRunning, kDone };

  struct Impl;
  void finish(ErrorPtr error);
  std::string abortDescription() const;

  std::unique_ptr<Impl> impl_;
  std::string_view data_;
  XMLReaderDelegate& delegate_;
  ErrorPtr error_;
  State state_ = State::kIdle;
  bool aborted_ = false;
  std::string abortReason_;
};

}  // namespace kalvora::platform
