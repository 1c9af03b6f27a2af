#pragma once

#include "ofx/support.h"

namespace vtc {

// Asks the host to call the effect's sync-private-data action soon, by setting
// "OfxPropParamSetNeedsSyncing" on its parameter set through the host's own suites and through
// the Support library's wrapper. True when the suites took the request. Never throws.
bool request_host_param_sync(OFX::ImageEffect& effect) noexcept;

} // namespace vtc
