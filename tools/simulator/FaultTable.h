// FaultTable: the faults in force in one simulator, and which request each one shapes.
//
// Two layers: rules set at run time (from C++ or over HTTP), which clear() removes, and the rules
// that scenario files carry, which stay with their scenario. A request takes the newest matching
// run-time rule, else the first matching rule of its own scenario. A rule limited to a number of
// requests counts each request it shapes and expires after the last. Safe from any thread.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/simulator/Fault.h"

namespace kalvora::simulator {

class FaultTable {
 public:
  // Adds a run-time rule, replacing one with the same target.
  void set(const FaultTarget& target, const Fault& fault);
  // Removes every run-time rule; scenario rules stay.
  void clear();
  // Replaces the rules of one scenario (only requests of that scenario use them).
  void setScenarioRules(const std::string& scenario, std::vector<FaultRule> rules);

  // The fault that shapes this request, if any, counted against its rule's limit.
  std::optional<Fault> take(Route route, std::string_view scenario, std::string_view path);

  std::vector<FaultRule> runtimeRules() const;

 private:
  mutable std::mutex mutex_;
  std::vector<FaultRule> runtime_;  // oldest first
  std::map<std::string, std::vector<FaultRule>, std::less<>> scenarios_;
};

}  // namespace kalvora::simulator
