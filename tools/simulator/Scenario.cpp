/*
 * Builds scenarios around a generated master playlist. Both factories set the name, the master and
 * its content type and leave the other members at their defaults for the caller to fill in;
 * withStream() also stores the stream description.
 */
#include "tools/simulator/Scenario.h"

#include <utility>

#include "tools/simulator/StreamDocuments.h"

namespace kalvora::simulator {

Scenario Scenario::withDefaultMaster(std::string name, bool analyticsTag, bool pauseTag) {
  Scenario scenario;
  scenario.name = std::move(name);
  scenario.master = TextTemplate::literal(defaultMasterTemplate(analyticsTag, pauseTag));
  scenario.masterContentType = kPlaylistContentType;
  return scenario;
}

Scenario Scenario::withStream(std::string name, bool analyticsTag, StreamDescription stream) {
  Scenario scenario;
  scenario.name = std::move(name);
  scenario.master = TextTemplate::literal(streamMasterTemplate(analyticsTag));
  scenario.masterContentType = kPlaylistContentType;
  scenario.stream = stream;
  return scenario;
}

}  // namespace kalvora::simulator
