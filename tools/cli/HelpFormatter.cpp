#include "tools/cli/HelpFormatter.h"

namespace kalvora::cli {

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
  std::string text = CLI::Formatter::make_option_opts(option);
  // Without a value text CLI11 has already added the label itself.
  if (option->get_required() && !option->get_option_text().empty()) {
    text += " " + get_label("REQUIRED");
  }
  return text;
}

std::shared_ptr<HelpFormatter> HelpFormatter::shared() {
  static const auto formatter = std::make_shared<HelpFormatter>();
  return formatter;
}

}  // namespace kalvora::cli
