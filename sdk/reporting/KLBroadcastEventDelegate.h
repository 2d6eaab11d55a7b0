// KLBroadcastEventDelegate: told which non-linear creatives the analytic observers displayed.
//
// A dispatcher made with a source calls it on the main thread after every advert start it
// dispatched, with the identifiers its observers answered (possibly none).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalvora {

class KLAdvert;

class KLBroadcastEventDelegate {
 public:
  virtual ~KLBroadcastEventDelegate() = default;

  // identifiers: the creatives' nonlinearIdentifier texts, or absent. advert: the advert that
  // started, absent when the notification carried none.
  virtual void creativesDisplayed(std::optional<std::vector<std::string>> identifiers,
                                  std::shared_ptr<KLAdvert> advert) = 0;
};

}  // namespace kalvora
