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

}  // namespace kalvora::simulator
