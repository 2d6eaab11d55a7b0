// LoopbackEndpoint: the HTTP endpoint on 127.0.0.1 through which players that load URLs
// themselves reach the URL interceptors. It is public, so that a host's own player can open an
// init proxy's player URL; see kalvora/platform/LoopbackEndpoint.h.
#pragma once

#include "kalvora/platform/LoopbackEndpoint.h"
