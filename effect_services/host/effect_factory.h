#pragma once

// What every factory of the plug-in shares: the load and unload actions, which count the users
// of the process-wide update notice and diagnostics (the last unload of any effect stops their
// workers), and the generator support that each describe action declares.

#include "ofx/support.h"

namespace vtc {

// The overlay's identifier; a gauge effect's is this, "." and its kind's suffix.
inline constexpr const char* kVelotraceIdentifier = "com.vantomel.Velotrace";

// Takes a reference on the update notice and starts diagnostics with the host's version, or
// 0.0.0 without a host description.
void load_effect_factory();
// Releases both; balances one load.
void unload_effect_factory();

// Generator context only, 8-bit and float RGBA, tiles and multiple resolutions, fully safe
// renders, no host frame threading.
void describe_generator_support(OFX::ImageEffectDescriptor& desc);

} // namespace vtc
