/*
 * Converts between the internal TelemetrySample and the public VTCSeriesSample record in both
 * directions, fills the C interface's error and parse-diagnostic records, and builds session
 * handles. Export goes through to_series_sample, which writes a version 6, 200-byte record and
 * sets a field bit for each member the sample holds. Import goes through from_series_sample,
 * driven by the record's field bits and extra flags, and samples_from_public applies it to a whole
 * array. Bad input on import surfaces as std::invalid_argument. make_session moves a finished
 * series into a new handle and freezes its sample storage.
 */
#include "core/c_interface/records.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace vtc {
namespace {

// Record size in bytes, indexed by sample record version; entry 6, 200, is the size
// to_series_sample writes for version 6.
constexpr uint32_t kSampleSizes[] = {0, 88, 104, 112, 184, 192, 200};

// Copies value into the sample through put only when bit is set in the record's fields mask; unset
// members stay absent rather than taking the record's zero.
template <class T>
void take(TelemetrySample& s, const VTCSeriesSample& in, int bit, Member<T> m, T value) {
    if ((in.fields >> bit) & 1u) {
        put(s, m, value);
    }
}

// Reverse of take: when the sample holds the member, copies it into the record member and sets the
// matching bit, so a zero in the record only means something when its bit is set.
template <class Out, class T>
void give(const TelemetrySample& s, VTCSeriesSample& out, int bit, Member<T> m, Out& member) {
    if (s.has(m.bit)) {
        member = s.*(m.value);
        out.fields |= 1ull << bit;
    }
}

} // namespace

// Bytes 0..3 get the version and bytes 4..7 the size from kSampleSizes; everything after the
// header is zeroed, for version 6 bytes 8 through 199. The caller's buffer must hold at least the
// table's size for that version.
void init_sample_record(void* record, uint32_t version) {
    const uint32_t size = kSampleSizes[version];
    auto* bytes = static_cast<unsigned char*>(record);
    std::memset(bytes + 8, 0, size - 8);
    std::memcpy(bytes, &version, sizeof version);
    std::memcpy(bytes + 4, &size, sizeof size);
}

// The memset comes first so that absent members and padding read as zero and weather_text as null.
void to_series_sample(const TelemetrySample& s, VTCSeriesSample& out) {
    std::memset(&out, 0, sizeof out);
    out.version = 6;
    out.size = 200;
    // Bit 0 is set whatever the sample holds; rebuild_derived_tracks seeds available_fields the
    // same way.
    out.fields = 1;
    out.time = s.elapsed;
    give(s, out, VTC_FIELD_SPEED, field::speed, out.speed);
    give(s, out, VTC_FIELD_DISTANCE, field::distance, out.distance);
    give(s, out, VTC_FIELD_LATITUDE, field::latitude, out.latitude);
    give(s, out, VTC_FIELD_LONGITUDE, field::longitude, out.longitude);
    give(s, out, VTC_FIELD_ALTITUDE, field::altitude, out.altitude);
    give(s, out, VTC_FIELD_ELEVATION_GAIN, field::elevation_gain, out.elevation_gain);
    give(s, out, VTC_FIELD_HEART_RATE, field::heart_rate, out.heart_rate);
    // The sample has a single cadence member; s.cycling decides which of the two public bits
    // announces it.
    give(s, out, s.cycling ? VTC_FIELD_CYCLING_CADENCE : VTC_FIELD_STEP_CADENCE, field::cadence,
         out.cadence);
    give(s, out, VTC_FIELD_POWER, field::power, out.power);
    give(s, out, VTC_FIELD_CALORIES, field::calories, out.calories);
    give(s, out, VTC_FIELD_CLOCK_TIME, field::clock_time, out.clock_time);
    give(s, out, VTC_FIELD_TEMPERATURE, field::temperature, out.temperature);
    give(s, out, VTC_FIELD_VERTICAL_OSCILLATION, field::vertical_oscillation,
         out.vertical_oscillation);
    give(s, out, VTC_FIELD_GROUND_CONTACT_TIME, field::ground_contact_time,
         out.ground_contact_time);
    give(s, out, VTC_FIELD_GROUND_CONTACT_TIME_PERCENT, field::ground_contact_time_percent,
         out.ground_contact_time_percent);
    give(s, out, VTC_FIELD_GROUND_CONTACT_TIME_BALANCE, field::ground_contact_time_balance,
         out.ground_contact_time_balance);
    give(s, out, VTC_FIELD_VERTICAL_RATIO, field::vertical_ratio, out.vertical_ratio);
    give(s, out, VTC_FIELD_RESPIRATION_RATE, field::respiration_rate, out.respiration_rate);
    give(s, out, VTC_FIELD_STEP_SPEED_LOSS, field::step_speed_loss, out.step_speed_loss);
    give(s, out, VTC_FIELD_FORM_POWER, field::form_power, out.form_power);
    give(s, out, VTC_FIELD_AIR_POWER, field::air_power, out.air_power);
    give(s, out, VTC_FIELD_LEG_SPRING_STIFFNESS, field::leg_spring_stiffness,
         out.leg_spring_stiffness);
    give(s, out, VTC_FIELD_STRIDE_LENGTH, field::stride_length, out.stride_length);
    give(s, out, VTC_FIELD_FOOTPOD_POWER, field::footpod_power, out.footpod_power);

    // Members outside the fields mask travel through extra_flags: gap, synthetic and cycling are
    // plain booleans, while each other flag marks a value stored alongside it.
    uint32_t extra = 0;
    if (s.gap) {
        extra |= VTC_EXTRA_GAP;
    }
    if (s.synthetic) {
        extra |= VTC_EXTRA_SYNTHETIC;
    }
    if (s.cycling) {
        extra |= VTC_EXTRA_CYCLING;
    }
    if (s.has(kUnsmoothedAltitude)) {
        extra |= VTC_EXTRA_UNSMOOTHED_ALTITUDE;
        out.unsmoothed_altitude = s.unsmoothed_altitude;
    }
    if (s.has(kResumeCount)) {
        extra |= VTC_EXTRA_RESUME_COUNT;
        out.resume_count = s.resume_count;
    }
    if (s.has(kGroundContactTimeStart)) {
        extra |= VTC_EXTRA_GROUND_CONTACT_TIME_START;
        out.ground_contact_time_start = s.ground_contact_time_start;
    }
    if (s.has(kWeatherValue1)) {
        extra |= VTC_EXTRA_WEATHER_VALUE_1;
        out.weather_value_1 = s.weather_value_1;
    }
    if (s.has(kWeatherValue2)) {
        extra |= VTC_EXTRA_WEATHER_VALUE_2;
        out.weather_value_2 = s.weather_value_2;
    }
    if (s.weather_text) {
        extra |= VTC_EXTRA_WEATHER_TEXT;
        // The record borrows the sample's string buffer without copying, so the pointer is valid
        // only while that shared string lives.
        out.weather_text = s.weather_text->data();
        out.weather_text_length = s.weather_text->size();
    }
    out.extra_flags = extra;
}

// Only time is required; every other member is taken only when its bit or extra flag is set.
TelemetrySample from_series_sample(const VTCSeriesSample& in) {
    // NaN and infinite times are refused; no other member is range-checked here.
    if (!std::isfinite(in.time)) {
        throw std::invalid_argument("Telemetry elapsed time must be finite.");
    }
    TelemetrySample s;
    s.elapsed = in.time;
    take(s, in, VTC_FIELD_SPEED, field::speed, in.speed);
    take(s, in, VTC_FIELD_DISTANCE, field::distance, in.distance);
    take(s, in, VTC_FIELD_LATITUDE, field::latitude, in.latitude);
    take(s, in, VTC_FIELD_LONGITUDE, field::longitude, in.longitude);
    take(s, in, VTC_FIELD_ALTITUDE, field::altitude, in.altitude);
    take(s, in, VTC_FIELD_ELEVATION_GAIN, field::elevation_gain, in.elevation_gain);
    take(s, in, VTC_FIELD_HEART_RATE, field::heart_rate, in.heart_rate);
    // Both cadence bits feed the same member, and if a record sets both, the cycling copy is
    // applied second. Whether the sample counts as cycling comes from extra_flags, not from which
    // bit was set.
    take(s, in, VTC_FIELD_STEP_CADENCE, field::cadence, in.cadence);
    take(s, in, VTC_FIELD_CYCLING_CADENCE, field::cadence, in.cadence);
    take(s, in, VTC_FIELD_POWER, field::power, in.power);
    take(s, in, VTC_FIELD_FOOTPOD_POWER, field::footpod_power, in.footpod_power);
    take(s, in, VTC_FIELD_CALORIES, field::calories, in.calories);
    take(s, in, VTC_FIELD_CLOCK_TIME, field::clock_time, in.clock_time);
    take(s, in, VTC_FIELD_TEMPERATURE, field::temperature, in.temperature);
    take(s, in, VTC_FIELD_VERTICAL_OSCILLATION, field::vertical_oscillation,
         in.vertical_oscillation);
    take(s, in, VTC_FIELD_GROUND_CONTACT_TIME, field::ground_contact_time, in.ground_contact_time);
    take(s, in, VTC_FIELD_GROUND_CONTACT_TIME_PERCENT, field::ground_contact_time_percent,
         in.ground_contact_time_percent);
    take(s, in, VTC_FIELD_GROUND_CONTACT_TIME_BALANCE, field::ground_contact_time_balance,
         in.ground_contact_time_balance);
    take(s, in, VTC_FIELD_VERTICAL_RATIO, field::vertical_ratio, in.vertical_ratio);
    take(s, in, VTC_FIELD_RESPIRATION_RATE, field::respiration_rate, in.respiration_rate);
    take(s, in, VTC_FIELD_STEP_SPEED_LOSS, field::step_speed_loss, in.step_speed_loss);
    take(s, in, VTC_FIELD_FORM_POWER, field::form_power, in.form_power);
    take(s, in, VTC_FIELD_AIR_POWER, field::air_power, in.air_power);
    take(s, in, VTC_FIELD_LEG_SPRING_STIFFNESS, field::leg_spring_stiffness,
         in.leg_spring_stiffness);
    take(s, in, VTC_FIELD_STRIDE_LENGTH, field::stride_length, in.stride_length);

    // These three are assigned outright, so a cleared flag sets them false.
    const uint32_t extra = in.extra_flags;
    s.gap = (extra & VTC_EXTRA_GAP) != 0;
    s.synthetic = (extra & VTC_EXTRA_SYNTHETIC) != 0;
    s.cycling = (extra & VTC_EXTRA_CYCLING) != 0;
    if (extra & VTC_EXTRA_UNSMOOTHED_ALTITUDE) {
        put(s, field::unsmoothed_altitude, in.unsmoothed_altitude);
    }
    if (extra & VTC_EXTRA_RESUME_COUNT) {
        put(s, field::resume_count, in.resume_count);
    }
    if (extra & VTC_EXTRA_GROUND_CONTACT_TIME_START) {
        put(s, field::ground_contact_time_start, in.ground_contact_time_start);
    }
    if (extra & VTC_EXTRA_WEATHER_VALUE_1) {
        put(s, field::weather_value_1, in.weather_value_1);
    }
    if (extra & VTC_EXTRA_WEATHER_VALUE_2) {
        put(s, field::weather_value_2, in.weather_value_2);
    }
    // A null pointer is accepted only with length 0 and yields an empty string; otherwise exactly
    // weather_text_length bytes are copied, so the text needs no terminator and may contain zero
    // bytes.
    if (extra & VTC_EXTRA_WEATHER_TEXT) {
        if (in.weather_text == nullptr) {
            if (in.weather_text_length != 0) {
                throw std::invalid_argument("Invalid weather value storage.");
            }
            s.weather_text = std::make_shared<const std::string>();
        } else {
            s.weather_text = std::make_shared<const std::string>(
                in.weather_text, static_cast<size_t>(in.weather_text_length));
        }
    }
    return s;
}

// Null storage is allowed only with zero samples, and counts above kMaxPublicSamples are refused
// before reserving. A sample that fails from_series_sample throws out of the loop and the partial
// store is discarded.
SampleStore samples_from_public(const VTCSeriesSample* samples, uint64_t count) {
    if ((samples == nullptr && count != 0) || count > kMaxPublicSamples) {
        throw std::invalid_argument("Invalid telemetry sample storage.");
    }
    SampleStore out;
    out.reserve(static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        out.push_back(from_series_sample(samples[i]));
    }
    return out;
}

VTCTelemetrySession* make_session(TelemetrySeries&& series) {
    // A function-local atomic counter gives concurrent calls distinct serials; the first session
    // gets 1, so 0 is never handed out.
    static std::atomic<uint64_t> serials{0};
    auto* session = new VTCTelemetrySession;
    session->serial = ++serials;
    session->series = std::move(series);
    // A moved-from series is in an unspecified state, so it is reset explicitly to leave the
    // source empty.
    series = TelemetrySeries{};
    // A session never changes: what only writing needs goes.
    session->series.samples.freeze();
    // A zeroed version 6 record with a valid header is the template the rules are built from,
    // after the series is frozen.
    VTCSampleV6 empty;
    init_sample_record(&empty, 6);
    session->rules_v6 = interpolation::StoreRules<VTCSampleV6>(session->series, empty);
    return session;
}

// Null is ignored so callers may pass no error record; otherwise the version 1 header, code 0 and
// an all-zero message are restored.
void reset_error(VTCError* error) {
    if (error == nullptr) {
        return;
    }
    error->version = 1;
    error->size = sizeof(VTCError);
    error->code = 0;
    std::memset(error->message, 0, sizeof error->message);
}

// Printing through "%s" keeps percent signs in text literal, and snprintf cuts a long text to the
// message buffer while still terminating it.
void set_error(VTCError* error, int32_t code, const char* text) {
    if (error == nullptr) {
        return;
    }
    error->version = 1;
    error->size = sizeof(VTCError);
    error->code = code;
    std::snprintf(error->message, sizeof error->message, "%s", text);
}

// Zeroing first leaves fit_error_kind, offset, expected and actual at 0; only the error header is
// then set.
void init_parse_diagnostics(VTCParseDiagnostics* diagnostics) {
    if (diagnostics == nullptr) {
        return;
    }
    std::memset(diagnostics, 0, sizeof *diagnostics);
    diagnostics->error.version = 1;
    diagnostics->error.size = sizeof(VTCError);
}

// Checksum failures and an empty record set get their own status; every other kind, and any value
// outside the listed cases, falls through to the generic validation failure after the switch.
void set_fit_error(const fit::FITError& error, VTCError* out) {
    switch (error.kind) {
    case fit::FITErrorKind::header_checksum:
    case fit::FITErrorKind::file_checksum:
        set_error(out, VTC_STATUS_CHECKSUM_FAILED, "FIT checksum validation failed.");
        return;
    case fit::FITErrorKind::no_records:
        set_error(out, VTC_STATUS_NO_RECORDS, "FIT contains no usable telemetry records.");
        return;
    case fit::FITErrorKind::file_too_small:
    case fit::FITErrorKind::file_too_large:
    case fit::FITErrorKind::not_regular_file:
    case fit::FITErrorKind::header_size:
    case fit::FITErrorKind::signature:
    case fit::FITErrorKind::truncated:
    case fit::FITErrorKind::malformed:
    case fit::FITErrorKind::missing_definition:
    case fit::FITErrorKind::message_limit:
    case fit::FITErrorKind::sample_limit:
        break;
    }
    set_error(out, VTC_STATUS_VALIDATION_FAILED, "FIT validation failed.");
}

// The kind is stored shifted by one, so the 0 left by init_parse_diagnostics stays distinct from
// the first kind.
void report_fit_error(VTCParseDiagnostics* diagnostics, const fit::FITError& error) {
    if (diagnostics == nullptr) {
        return;
    }
    set_fit_error(error, &diagnostics->error);
    diagnostics->fit_error_kind = static_cast<int32_t>(error.kind) + 1;
    diagnostics->offset = error.offset;
    diagnostics->expected = error.expected;
    // A sample-limit error that carries no expected count reports 250000 instead of 0.
    if (error.kind == fit::FITErrorKind::sample_limit && error.expected == 0) {
        diagnostics->expected = 250000;
    }
    diagnostics->actual = error.actual;
}

// Null means the decoder's defaults. A given limits record must set nonzero file-size and message
// limits; any nonzero verify_crc turns checking on.
fit::DecodeLimits decode_limits_from(const VTCParseLimits* limits) {
    fit::DecodeLimits out;
    if (limits == nullptr) {
        return out;
    }
    if (limits->max_file_bytes == 0 || limits->max_messages == 0) {
        throw std::invalid_argument("Invalid FIT limits.");
    }
    out.verify_crc = limits->verify_crc != 0;
    out.max_file_bytes = limits->max_file_bytes;
    out.max_messages = limits->max_messages;
    return out;
}

bool is_access_denied(std::error_code error) {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
}

// Permission errors map to unreadable, a missing path or non-directory component to unavailable,
// and any other error to internal.
int32_t status_from_error_code(std::error_code error) {
    if (is_access_denied(error)) {
        return VTC_STATUS_FILE_UNREADABLE;
    }
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory) {
        return VTC_STATUS_FILE_UNAVAILABLE;
    }
    return VTC_STATUS_INTERNAL;
}

// Returns nothing, with no error set, when there are no points; copy when a buffer holds all of
// them; refused otherwise. Once the handle and count are valid, *count carries the number
// available, so with 120 route points and capacity 100 the result is refused and *count is 120.
PointRequest check_point_request(const VTCTelemetrySession* session, const void* buffer,
                                 uint64_t capacity, uint64_t* count, bool route, VTCError* error) {
    if (session == nullptr || count == nullptr) {
        set_error(error, VTC_STATUS_INVALID_ARGUMENT, "Invalid point request.");
        return PointRequest::refused;
    }
    const uint64_t available =
        route ? session->series.route_points.size() : session->series.altitude_points.size();
    *count = available;
    if (available == 0) {
        return PointRequest::nothing;
    }
    // Partial copies are never offered: the buffer must take every point.
    if (buffer != nullptr && capacity >= available) {
        return PointRequest::copy;
    }
    set_error(error, VTC_STATUS_INVALID_ARGUMENT,
              route ? "Route buffer is too small." : "Altitude buffer is too small.");
    return PointRequest::refused;
}

} // namespace vtc
