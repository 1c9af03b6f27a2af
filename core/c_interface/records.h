// The handle behind VTCTelemetrySession and the helpers that fill the C interface's records.
#pragma once

#include "core/fit/decode.h"
#include "core/sampling/store_rules.h"
#include "core/series/telemetry_series.h"
#include "core/vtc_core.h"

#include <atomic>
#include <cstdint>
#include <system_error>
#include <vector>

struct VTCTelemetrySession {
    std::atomic<int64_t> references{1};
    // Never reused, unlike the address: what a thread keeps about a session names it by this.
    uint64_t serial = 0;
    vtc::TelemetrySeries series;
    // How this series' members become a version 6 record, decided once.
    vtc::interpolation::StoreRules<VTCSampleV6> rules_v6;
};

namespace vtc {

inline constexpr uint64_t kMaxPublicSamples = 250001;

// Writes the header of sample record version 1..6 and zeroes the rest of it.
void init_sample_record(void* record, uint32_t version);
void to_series_sample(const TelemetrySample& sample, VTCSeriesSample& out);
// Throws std::invalid_argument for a non-finite time or a bad weather text.
TelemetrySample from_series_sample(const VTCSeriesSample& in);
// Throws std::invalid_argument for null storage with a count or more than 250001 samples.
SampleStore samples_from_public(const VTCSeriesSample* samples, uint64_t count);
// Moves the series into a new handle with one reference, leaving the source empty.
VTCTelemetrySession* make_session(TelemetrySeries&& series);

void reset_error(VTCError* error);
void set_error(VTCError* error, int32_t code, const char* text);
void init_parse_diagnostics(VTCParseDiagnostics* diagnostics);
void set_fit_error(const fit::FITError& error, VTCError* out);
void report_fit_error(VTCParseDiagnostics* diagnostics, const fit::FITError& error);
// Throws std::invalid_argument "Invalid FIT limits." for a zero limit.
fit::DecodeLimits decode_limits_from(const VTCParseLimits* limits);
int32_t status_from_error_code(std::error_code error);
bool is_access_denied(std::error_code error);
enum class PointRequest { refused, nothing, copy };
// The shared checks of the point copies. Writes *count once the handle and count are valid.
PointRequest check_point_request(const VTCTelemetrySession* session, const void* buffer,
                                 uint64_t capacity, uint64_t* count, bool route, VTCError* error);

} // namespace vtc
