// Log: the library's one log sink, stderr by default, replaceable by the host.
//
// Lines may be written from any thread; the sink is called under a lock, one line at a time.
#pragma once

#include <functional>
#include <string_view>

namespace kalvora::platform {

class Log {
 public:
  using Sink = std::function<void(std::string_view line)>;
  // nullptr restores stderr.
  static void setSink(Sink sink);
  static void write(std::string_view line);
};

}  // namespace kalvora::platform
