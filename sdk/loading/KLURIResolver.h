// KLURIResolver: makes the URI references of one playlist absolute against its base URL.
//
// A relative reference gives exactly the text of platform::URL::resolve(reference, base); an
// absolute one (with a scheme) that is a URL comes back as written. A playlist holds dozens of
// references that are plain relative paths; those are joined to the base's directory directly,
// which is what resolution amounts to for them, instead of parsing every result anew. Anything
// else goes through URL::resolve. It refers to the base URL, which must outlive it. Immutable
// after construction; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "kalvora/platform/URL.h"

namespace kalvora {

class KLURIResolver {
 public:
  explicit KLURIResolver(const platform::URL& base);

  // Appends the absolute text of the reference to out; false (and nothing appended) when the
  // reference does not resolve to a URL.
  bool appendResolved(std::string_view reference, std::string& out) const;
  std::optional<std::string> resolve(std::string_view reference) const;

  // Whether the reference is a relative path (with an optional query) whose resolution is the
  // base's directory followed by the reference itself.
  static bool isPlainRelativePath(std::string_view reference);

 private:
  const platform::URL& base_;
  // The base text up to and including the last "/" of its path; empty when the base text does
  // not split that way, and every reference then takes the general route.
  std::string directory_;
};

}  // namespace kalvora
