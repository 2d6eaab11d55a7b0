// HelpFormatter: the --help layout of the kalvora tool's commands.
//
// CLI11 marks a required option "REQUIRED" in its help only when the option has no text of its
// own for the value ("--base URL" shows nothing), so a user could not tell which options a
// command needs. This formatter marks every required option, whatever its value text. Set on a
// command's CLI11 app before its subcommands are added, which inherit it. Main thread only.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

namespace kalvora::cli {

class HelpFormatter final : public CLI::Formatter {
 public:
  std::string make_option_opts(const CLI::Option* option) const override;

  static std::shared_ptr<HelpFormatter> shared();
};

}  // namespace kalvora::cli
