#pragma once

// The factory of the combined overlay effect, identified by kVelotraceIdentifier
// (effect_services/host/effect_factory.h). The plug-in's list of effects (plugin/plugin_list.cpp)
// puts it first.

#include "effect_services/host/effect_factory.h"
#include "ofx/support.h"

namespace vtc {
inline constexpr unsigned int kVelotraceMajorVersion = 0;
inline constexpr unsigned int kVelotraceMinorVersion = 86;

// The overlay factory, one per process (built on first use).
OFX::PluginFactory& velotrace_factory();

// A new overlay instance for the host's effect handle; defined with the instance. The host owns
// it through the Support library.
OFX::ImageEffect* create_overlay_effect(OfxImageEffectHandle handle);

} // namespace vtc
