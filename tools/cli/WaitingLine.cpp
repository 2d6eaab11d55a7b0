#include "tools/cli/WaitingLine.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

#include "tools/cli/ErrorText.h"

namespace kalvora::cli {

namespace {

// Back to the start of the line and erase it.
constexpr std::string_view kClearLine = "\r\x1b[K";

// A line longer than the terminal wraps, and the carriage return would then clear only its
// last row; so the text is cut to the terminal's width.
std::string fitted(std::string text) {
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < 8) return text;
  const std::size_t width = size.ws_col - 1u;
  if (text.size() <= width) return text;
  std::size_t cut = width - 3;
  // Never in the middle of a UTF-8 sequence.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  text.resize(cut);
  return text + "...";
}

}  // namespace

WaitingLine::WaitingLine(bool enabled, Mode mode, std::ostream& err)
    : enabled_(enabled), mode_(mode), err_(err) {}

WaitingLine::~WaitingLine() { clear(); }

void WaitingLine::show(std::string_view text) {
  if (!enabled_) return;
  const std::string line = "kalvora: " + printable(text);
  if (mode_ == Mode::InPlace) {
    err_ << kClearLine << fitted(line) << std::flush;
  } else {
    err_ << line << std::endl;
  }
  shown_ = true;
}

void WaitingLine::clear() {
  if (!shown_) return;
  if (mode_ == Mode::InPlace) err_ << kClearLine << std::flush;
  shown_ = false;
}

bool WaitingLine::stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

}  // namespace kalvora::cli
