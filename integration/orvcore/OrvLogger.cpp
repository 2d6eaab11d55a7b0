/*
 * Joins the level, function, line and message of a log call into one text and hands it to the
 * platform log; the public methods differ only in the level word they pass.
 */
#include "orvcore/OrvLogger.h"

#include <string>

#include "kalvora/platform/Log.h"

namespace orvcore {

namespace {

void write(std::string_view level, std::string_view message, std::string_view function, int line) {
  std::string text;
  // The 32 extra bytes cover the rest: 18 for the prefix, longest level and separators, up to 11
  // for the number.
  text.reserve(message.size() + function.size() + 32);
  text.append("[OrvCore] ").append(level).append(" ").append(function).append(":");
  text.append(std::to_string(line)).append(" ").append(message);
  kalvora::platform::Log::write(text);
}

}  // namespace

void OrvLogger::info(std::string_view message, std::string_view /*file*/, std::string_view function,
                     int line) {
  write("INFO", message, function, line);
}

void OrvLogger::debug(std::string_view message, std::string_view /*file*/,
                      std::string_view function, int line) {
  write("DEBUG", message, function, line);
}

void OrvLogger::error(std::string_view message, std::string_view /*file*/,
                      std::string_view function, int line) {
  write("ERROR", message, function, line);
}

}  // namespace orvcore
