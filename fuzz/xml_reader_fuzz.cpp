// Feeds arbitrary bytes to XMLReader. The first byte picks an event after which the delegate
// stops the run (0 never stops), so that stopping is explored at every point of a document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/XMLReader.h"

namespace {

using kalvora::platform::Error;
using kalvora::platform::XMLAttributes;
using kalvora::platform::XMLReader;
using kalvora::platform::XMLReaderDelegate;

class Delegate : public XMLReaderDelegate {
 public:
  explicit Delegate(unsigned stopAfter) : stopAfter_(stopAfter) {}

  void didStartElement(XMLReader& reader, std::string_view name,
                       const XMLAttributes& attributes) override {
    std::size_t seen = 0;
    attributes.forEach([&](std::string_view n, std::string_view v) {
      touch(n);
      touch(v);
      if (!attributes.value(n)) std::abort();  // every listed name must be found again
      ++seen;
    });
    if (seen != attributes.size()) std::abort();
    touch(name);
    event(reader);
  }
  void didEndElement(XMLReader& reader, std::string_view name) override {
    touch(name);
    event(reader);
  }
  void foundCharacters(XMLReader& reader, std::string_view text) override {
    touch(text);
    event(reader);
  }
  void foundCDATA(XMLReader& reader, std::string_view text) override {
    touch(text);
    event(reader);
  }
  void parseErrorOccurred(XMLReader&, const Error& error) override {
    ++errors;
    touch(error.localizedDescription());
  }

  unsigned errors = 0;
  bool stopped = false;

 private:
  // Reads every byte so that the sanitizers see a view that points at freed or foreign memory.
  void touch(std::string_view text) {
    for (char c : text) sum_ += static_cast<unsigned char>(c);
  }
  void event(XMLReader& reader) {
    if (stopped) std::abort();  // nothing may arrive after a stop
    reader.lineNumber();
    if (++events_ == stopAfter_) {
      stopped = true;
      reader.abortParsing();
    }
  }

  unsigned stopAfter_;
  unsigned events_ = 0;
  unsigned sum_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Delegate delegate(data[0]);
  const std::string document(reinterpret_cast<const char*>(data) + 1, size - 1);
  XMLReader reader(document, delegate);
  const bool ok = reader.parse();
  if (ok != (reader.parserError() == nullptr)) std::abort();
  if (delegate.errors != (ok ? 0u : 1u)) std::abort();
  if (delegate.stopped && (ok || reader.parserError()->code() != XMLReader::kAbortedByDelegate)) {
    std::abort();
  }
  if (reader.parse() != ok || delegate.errors != (ok ? 0u : 1u)) std::abort();
  return 0;
}
