/*
 * Decides per gauge kind whether a session can feed it. Sampled, clock-zone and weather gauges
 * need one of their fields in the session's field mask. Route and altitude profile need at least
 * two points, and total distance needs a finite positive value. Unknown kinds are never available.
 */
#include "overlay/instance/gauge_availability.h"

#include <cmath>

#include "render/records/gauge_kinds.h"

namespace vtc {

bool gauge_available_in_session(std::int32_t kind, const SessionData& session) {
    const GaugeKindFacts* facts = gauge_kind_facts(kind);
    if (facts == nullptr) {
        return false;
    }
    switch (facts->source) {
    case GaugeSource::sample:
    case GaugeSource::clock_zone:
    case GaugeSource::weather:
        return (session.available_fields & facts->fields) != 0;
    case GaugeSource::route:
        return session.route.points.size() >= 2;
    case GaugeSource::altitude_profile:
        return session.altitude_series.points.size() >= 2;
    case GaugeSource::total_distance:
        return session.total_distance && std::isfinite(*session.total_distance) &&
               *session.total_distance > 0;
    }
    return false;
}

} // namespace vtc
