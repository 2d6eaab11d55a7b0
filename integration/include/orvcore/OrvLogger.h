// OrvLogger: the player framework's log, written to the library's log sink
// (kalvora::platform::Log), one line per message with its level, operation and line.
//
// Lines look like "[OrvCore] INFO play:42 OrvKrVideoPlayer already playing"; the source file is
// kept for a host's sink but not printed. Any thread.
#pragma once

#include <string_view>

namespace orvcore {

class OrvLogger {
 public:
  static void info(std::string_view message, std::string_view file, std::string_view function,
                   int line);
  static void debug(std::string_view message, std::string_view file, std::string_view function,
                    int line);
  static void error(std::string_view message, std::string_view file, std::string_view function,
                    int line);
};

}  // namespace orvcore

// The call sites' own position, as the framework's callers pass it.
#define ORV_LOG_INFO(message) ::orvcore::OrvLogger::info((message), __FILE__, __func__, __LINE__)
#define ORV_LOG_DEBUG(message) ::orvcore::OrvLogger::debug((message), __FILE__, __func__, __LINE__)
#define ORV_LOG_ERROR(message) ::orvcore::OrvLogger::error((message), __FILE__, __func__, __LINE__)
