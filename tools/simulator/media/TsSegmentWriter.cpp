#include "tools/simulator/media/TsSegmentWriter.h"

namespace kalvora::simulator {

// Placeholder until the generator lands: no segment yet.
std::string makeTsSegment(const TsSegmentSpec& spec, std::string* error) {
  (void)spec;
  if (error) *error = "segment generation is not built yet";
  return {};
}

std::string makeId3Tag(const std::vector<Id3TextFrame>& frames, int majorVersion) {
  (void)frames;
  (void)majorVersion;
  return {};
}

}  // namespace kalvora::simulator
