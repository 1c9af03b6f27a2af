#pragma once

#include "activity_import/runtime/runtime.h"

namespace vtc::activity {

// The validator that import_fit is given: the telemetry core must build a session from the
// stored file (the same code the plug-in loads it with).
FitValidator core_fit_validator();

} // namespace vtc::activity
