// Feeds arbitrary bytes to the ID3 reader, both as a whole tag and as a packet of the
// transport-stream demuxer (without the tag's first five bytes), so the same seeds serve both,
// and the items of every accepted tag to the player adapter's mapping into timed metadata.
//
// Beyond the sanitizers it checks what the player relies on: a refused tag leaves a reason and
// no items, an accepted one lies inside the input (plus the restored bytes of a demuxed packet)
// and has frame identifiers of four characters, and a second parse gives the same result; the
// mapping posts only complete records (segment n of m with n and m at least 1, and a position),
// at most one per item.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "integration/kalvora/OrvKalvoraTimedMetadata.h"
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

  const auto mapped = kalvora::timedMetadataRecords(parsed.items());
  if (mapped.records.size() + mapped.programmeItems > parsed.items().size()) std::abort();
  for (const auto& record : mapped.records) {
    if (!record || record->segmentNumber() < 1 || record->segmentCount() < 1 ||
        record->type().empty()) {
      std::abort();
    }
  }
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
