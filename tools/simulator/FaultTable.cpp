/*
 * Each public operation holds the one mutex throughout its work on the rules, so finding a rule
 * and counting down its limit happen as one step. A request searches the run-time list from the
 * back, then its scenario's list from the front, and stops at the first match. What it gets is a
 * copy, which stays valid when the rule itself expires.
 */
#include "tools/simulator/FaultTable.h"

#include <algorithm>

namespace kalvora::simulator {

namespace {

// Counts one use of the rule; true when it is used up and must go.
bool consume(FaultRule& rule) {
  if (rule.fault.times <= 0) return false;
  return --rule.fault.times == 0;
}

// The countdown belongs to the stored rule, so the copy handed to a request carries none.
Fault forRequest(const Fault& fault) {
  Fault copy = fault;
  copy.times = 0;
  return copy;
}

}  // namespace

void FaultTable::set(const FaultTarget& target, const Fault& fault) {
  std::lock_guard lock(mutex_);
  std::erase_if(runtime_, [&](const FaultRule& rule) { return rule.target == target; });
  runtime_.push_back({target, fault});
}

void FaultTable::clear() {
  std::lock_guard lock(mutex_);
  runtime_.clear();
}

void FaultTable::setScenarioRules(const std::string& scenario, std::vector<FaultRule> rules) {
  for (FaultRule& rule : rules) rule.target.scenario = scenario;
  std::lock_guard lock(mutex_);
  if (rules.empty()) {
    scenarios_.erase(scenario);
  } else {
    scenarios_[scenario] = std::move(rules);
  }
}

std::optional<Fault> FaultTable::take(Route route, std::string_view scenario,
                                      std::string_view path) {
  std::lock_guard lock(mutex_);
  for (auto rule = runtime_.rbegin(); rule != runtime_.rend(); ++rule) {
    if (!rule->target.matches(route, scenario, path)) continue;
    Fault fault = forRequest(rule->fault);
    // A reverse iterator's base() refers to the element after its own, so one more step back gives
    // the forward iterator of this same rule.
    if (consume(*rule)) runtime_.erase(std::next(rule).base());
    return fault;
  }
  const auto own = scenarios_.find(scenario);
  if (own == scenarios_.end()) return std::nullopt;
  std::vector<FaultRule>& rules = own->second;
  for (auto rule = rules.begin(); rule != rules.end(); ++rule) {
    if (!rule->target.matches(route, scenario, path)) continue;
    Fault fault = forRequest(rule->fault);
    if (consume(*rule)) rules.erase(rule);
    return fault;
  }
  return std::nullopt;
}

std::vector<FaultRule> FaultTable::runtimeRules() const {
  std::lock_guard lock(mutex_);
  return runtime_;
}

}  // namespace kalvora::simulator
