// Feeds arbitrary bytes to the ID3 reader, both as a whole tag and as a packet of the
// transport-stream demuxer (without the tag's first five bytes), so the same seeds serve both.
//
// Beyond the sanitizers it checks what the player relies on: a refused tag leaves a reason and
// no items, an accepted one lies inside the input (plus the restored bytes of a demuxed packet)
// and has frame identifiers of four characters, and a second parse gives the same result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "integration/player/Id3Tag.h"

namespace {

using orvcore::Id3Tag;

void check(const Id3Tag& parsed, bool ok, std::size_t limit) {
  if (!ok) {
    if (parsed.error().empty() || !parsed.items().empty() || parsed.size() != 0) std::abort();
    return;
  }
  if (!parsed.error().empty() || parsed.size() > limit || parsed.size() < 10) std::abort();
  if (parsed.majorVersion() != 3 && parsed.majorVersion() != 4) std::abort();
  std::size_t total = 0;
  for (const auto& item : parsed.items()) {
    if (!item.key || item.key->size() != 4 || !item.data) std::abort();
    total += 10 + item.data->size();
  }
  if (total > parsed.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);

  Id3Tag whole;
  const bool wholeOk = whole.parse(bytes);
  check(whole, wholeOk, size);
  Id3Tag again;
  if (again.parse(bytes) != wholeOk || again.items().size() != whole.items().size()) {
    std::abort();
  }

  Id3Tag demuxed;
  check(demuxed, demuxed.parseDemuxed(bytes), size + 5);
  return 0;
}
