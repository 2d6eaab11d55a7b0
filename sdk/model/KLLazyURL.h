// KLLazyURL: an optional URL field of a model object that may be given as text and parsed on
// first read.
//
// Parsing a URL is the dearest single step of reading a VAST document, and many URLs (custom
// clicks, icon and overlay click-throughs) are never read at all. The parser hands such texts
// over as they are; the first read turns the text into the URL exactly as URL::fromString would
// have (absent for text that is no URL) and keeps the result. Fields whose validity the parser
// must know at once are set as URLs. Holds one pointer; an absent field allocates nothing.
//
// Threads: reads may come from several threads at once (the first one parses, the others wait
// for it); writes must not overlap reads, as with every model field.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kalvora/platform/URL.h"

namespace kalvora {

class KLLazyURL {
 public:
  KLLazyURL() = default;
  KLLazyURL(const KLLazyURL& other) { *this = other; }
  KLLazyURL& operator=(const KLLazyURL& other);
  KLLazyURL(KLLazyURL&&) noexcept = default;
  KLLazyURL& operator=(KLLazyURL&&) noexcept = default;

  const std::optional<platform::URL>& get() const;
  void set(std::optional<platform::URL> value);
  // The text is parsed on the first get().
  void setText(std::string text);

 private:
  struct State {
    // Set once url holds the final value; a field set as a URL starts out parsed, so only
    // text pays for the once-only parse.
    std::atomic<bool> ready{false};
    std::once_flag parsing;
    std::string text;
    std::optional<platform::URL> url;
  };
  std::unique_ptr<State> state_;  // null while the field is absent
};

}  // namespace kalvora
