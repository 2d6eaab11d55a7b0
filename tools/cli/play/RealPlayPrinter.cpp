#include "tools/cli/play/RealPlayPrinter.h"

#include "tools/cli/play/TimelineFormat.h"

#include <cstdio>
#include <string>

namespace kalvora::cli {

namespace {

using Json = nlohmann::ordered_json;

// Carriage return, then erase to the end of the line: the progress line is redrawn in place.
constexpr const char* kWipeLine = "\r\033[K";

std::string dumped(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Advert identifiers come from ad documents: nothing of them may steer the terminal.
std::string printable(const std::string& text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    shown += (byte < 0x20 || byte == 0x7f) ? '?' : c;
  }
  return shown;
}

}  // namespace

RealPlayPrinter::RealPlayPrinter(std::ostream& out, std::ostream& err, bool json, bool progress)
    : out_(out), err_(err), json_(json), showProgress_(progress && !json) {}

RealPlayPrinter::~RealPlayPrinter() { clearProgress(); }

void RealPlayPrinter::entry(const Timeline::Entry& entry) {
  clearProgress();
  out_ << (json_ ? dumped(entry) : TimelineFormat::lineOf(entry)) << '\n';
  out_.flush();
}

std::string RealPlayPrinter::progressText(const RealPlayProgress& progress) {
  char head[64];
  std::snprintf(head, sizeof head, "%8.1f s  playhead %7.1f s  ", progress.seconds,
                progress.playhead);
  std::string text = head;
  if (!progress.inAdBreak) return text + "content";
  text += "break";
  if (progress.advert) {
    text += ": advert " + std::to_string(progress.advertNumber) + " " + printable(*progress.advert);
  }
  return text;
}

void RealPlayPrinter::progress(const RealPlayProgress& progress) {
  if (!showProgress_) return;
  err_ << kWipeLine << progressText(progress);
  err_.flush();
  progressShown_ = true;
}

void RealPlayPrinter::clearProgress() {
  if (!progressShown_) return;
  err_ << kWipeLine;
  err_.flush();
  progressShown_ = false;
}

void RealPlayPrinter::finish(const RealPlayResult& result) {
  clearProgress();
  if (json_) {
    Json closing;
    closing["final"] = result.played.final;
    closing["ended"] = endingText(result.ending);
    out_ << dumped(closing) << '\n';
  } else {
    // The harness's closing line alone: the entries were printed as they came.
    PlayResult closing;
    closing.final = result.played.final;
    TimelineFormat::printText(out_, closing);
    out_ << "ended: " << endingText(result.ending) << '\n';
  }
  out_.flush();
}

}  // namespace kalvora::cli
