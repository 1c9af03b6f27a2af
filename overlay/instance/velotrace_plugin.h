#pragma once

// The overlay instance under its former name, which fit_load.cpp still uses.

#include "overlay/instance/overlay_effect.h"

namespace vtc::internal {

using VelotracePlugin = OverlayEffect;

} // namespace vtc::internal
