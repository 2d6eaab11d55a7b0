// OrvPlayerView: the view that shows a player's video; the More button is placed on it.
//
// Main thread only.
#pragma once

#include "orvcore/OrvView.h"

namespace orvcore {

class OrvPlayerView : public OrvView {};

}  // namespace orvcore
