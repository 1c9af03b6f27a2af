#pragma once

// Which gauges the overlay's automatic selection switches on for a loaded activity: one rule per
// kind, from the fields the session holds and the tracks it prepared.

#include <cstdint>

#include "session/session_data.h"

namespace vtc {

// Whether the automatic gauge selection shows a gauge of this kind for the session.
bool gauge_available_in_session(std::int32_t kind, const SessionData& session);

} // namespace vtc
