// Decode and series construction behind vtc_core_parse_bytes_v1, then the per-frame reads.
#include "core/vtc_core.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// What every series guarantees, whatever the file: distance, calories and time never fall, and a
// speed, where there is one, is not below zero.
void check_series(const VTCTelemetrySession* series) {
    const uint64_t count = vtc_series_sample_count_v1(series);
    VTCSeriesSample s{};
    double time = -INFINITY;
    double distance = 0;
    double calories = 0;
    for (uint64_t i = 0; i < count; ++i) {
        if (!vtc_series_copy_sample_v1(series, i, &s) || s.time < time) {
            std::abort();
        }
        time = s.time;
        if ((s.fields & (1ull << VTC_FIELD_SPEED)) != 0 && !(s.speed >= 0)) {
            std::abort();
        }
        if ((s.fields & (1ull << VTC_FIELD_DISTANCE)) != 0) {
            if (s.distance < distance) {
                std::abort();
            }
            distance = s.distance;
        }
        if ((s.fields & (1ull << VTC_FIELD_CALORIES)) != 0) {
            if (s.calories < calories) {
                std::abort();
            }
            calories = s.calories;
        }
    }
}

} // namespace

// The first byte picks the limits, so that mutated files get past the checksums; the rest is
// the FIT input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    VTCParseLimits limits{};
    limits.verify_crc = (data[0] & 0x01) != 0;
    limits.max_file_bytes = 134217728;
    limits.max_messages = (data[0] & 0x02) != 0 ? 1 + (data[0] >> 2) : 250000;
    VTCParseDiagnostics diagnostics;
    std::memset(&diagnostics, 0xCD, sizeof diagnostics);
    VTCTelemetrySession* session =
        vtc_core_parse_bytes_v1(data + 1, size - 1, &limits, &diagnostics);
    if (diagnostics.error.version != 1 || diagnostics.error.size != 268 ||
        std::memchr(diagnostics.error.message, 0, sizeof diagnostics.error.message) == nullptr) {
        std::abort();
    }
    if (session == nullptr) {
        if (diagnostics.error.code == 0) {
            std::abort();
        }
        return 0;
    }
    const double duration = vtc_session_duration_v1(session);
    if (!std::isfinite(duration) || duration < 0 || diagnostics.error.code != 0) {
        std::abort();
    }
    VTCSampleV6 sample{};
    for (double t : {-1.0, 0.0, duration * 0.37, duration, duration + 1}) {
        if (!vtc_session_sample_v6(session, t, &sample, nullptr)) {
            std::abort();
        }
    }
    uint64_t count = vtc_session_altitude_point_count_v1(session);
    std::vector<VTCAltitudePointV2> rows(count);
    vtc_session_copy_altitude_points_v2(session, rows.data(), rows.size(), &count, nullptr);
    check_series(session);
    VTCTelemetrySession* trimmed =
        vtc_series_trim_v1(session, duration * 0.25, duration * 0.75, true, nullptr);
    if (trimmed != nullptr) {
        check_series(trimmed);
    }
    vtc_session_release_v1(trimmed);
    vtc_session_release_v1(session);
    return 0;
}
