// UsageError: words a command-line mistake that CLI11 found (a missing required option, an
// unknown argument, a bad value) the way the tool words its own errors.
//
// CLI11 says only "--base is required"; the message adds the option with its value text and
// points at the help of the command that was being given ("--base is required (--base URL); see
// kalvora parse playlist --help"). Main thread only.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace kalvora::cli {

// The message for a parse error of `app`, the tool's top-level app, after a failed parse.
std::string usageErrorMessage(const CLI::App& app, const CLI::ParseError& error);

}  // namespace kalvora::cli
