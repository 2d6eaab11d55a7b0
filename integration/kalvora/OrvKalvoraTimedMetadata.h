// OrvKalvoraTimedMetadata: turns the timed-metadata items of one ID3 tag, as a player of the
// framework reports them, into the KRTimedMetadata records the player adapter posts.
//
// The items fill one record frame by frame (KMID, KSEQ, KTYP, KDUR); after every item that
// leaves the record complete (segment n of m and a position), a copy of it as it stands is
// added to the result, so each post carries what was known at that item and later items never
// change a record already handed on. A pure function of its input: any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kalvora/KRTimedMetadata.h"
#include "orvcore/OrvMetadataItem.h"

namespace kalvora {

struct OrvKalvoraTimedMetadataResult {
  // In the order of the items that completed them.
  std::vector<std::shared_ptr<KRTimedMetadata>> records;
  // KPRG items: programme metadata, which the library does not use.
  std::size_t programmeItems = 0;
};

OrvKalvoraTimedMetadataResult timedMetadataRecords(
    const std::vector<orvcore::OrvMetadataItem>& items);

// The text of an ID3 text frame's body: without its encoding byte and a terminating NUL.
// Absent when the body is not UTF-8 or holds no text.
std::optional<std::string> id3TextValue(const std::vector<std::uint8_t>& data);

}  // namespace kalvora
