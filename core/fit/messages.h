#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "core/fit/activity.h"
#include "core/fit/bytes.h"
#include "core/fit/definition.h"
#include "core/fit/developer.h"

namespace vtc::fit {

// A decoded number as an integer member: throws malformed_record at `offset` unless the value
// is finite, whole and inside [low, high]. Inline: the record loop converts most fields.
template <typename T>
T to_integer(double value, double low, double high, std::uint64_t offset) {
    // Inside the range (at most 32 bits) the cast is exact, so it also tells whole values apart.
    if (!std::isfinite(value) || value < low || value > high ||
        value != static_cast<double>(static_cast<std::int64_t>(value))) {
        throw_malformed(offset);
    }
    return static_cast<T>(value);
}

inline std::uint8_t to_u8(double value, std::uint64_t offset) {
    return to_integer<std::uint8_t>(value, 0.0, 255.0, offset);
}
inline std::uint16_t to_u16(double value, std::uint64_t offset) {
    return to_integer<std::uint16_t>(value, 0.0, 65535.0, offset);
}
inline std::uint32_t to_u32(double value, std::uint64_t offset) {
    return to_integer<std::uint32_t>(value, 0.0, 4294967295.0, offset);
}
inline std::int8_t to_i8(double value, std::uint64_t offset) {
    return to_integer<std::int8_t>(value, -128.0, 127.0, offset);
}

// value * 180 * 2^-31
inline double semicircles_to_degrees(double value) {
    return value * 180.0 * 4.656612873077393e-10;
}

// Running distance for records that carry only the 12-bit compressed distance
// (units of 1/16 m). One per decode; starts zeroed.
struct DistanceAccumulator {
    std::uint64_t units = 0;
    double anchor = 0.0; // the last full record distance * 16
    bool anchor_pending = false;

    // Anchors on a full record distance in metres.
    void seed(double distance);
    // Aligns to a compressed count near the pending anchor; false when there is none or it
    // lies more than 1.16 units away (nothing changes then).
    bool resync(std::uint32_t compressed);
    // Moves forward to the compressed count; returns the distance in metres.
    double advance(std::uint32_t compressed);
};

// The working record of one data message; each message fills only the parts its global
// number uses.
struct MessageFields {
    std::optional<std::uint32_t> timestamp;
    std::optional<std::uint32_t> local_timestamp;  // activity message
    std::optional<std::int32_t> device_utc_offset; // device_settings, seconds
    std::optional<std::uint16_t> manufacturer;     // file_id
    RecordMessage record;
    EventMessage event;
    SessionMessage session;
    LapMessage lap;
    FieldDescription field_description;
    DeveloperDataId developer_data_id;
};

// Decodes one data message whose fields start at the cursor; the cursor ends after the
// message's last developer field. Throws malformed_record for short data or values that do
// not fit their members.
MessageFields decode_message_fields(const MessageDefinition& definition, ByteCursor& cursor,
                                    std::optional<std::uint32_t> timestamp,
                                    DistanceAccumulator& distance, const DeveloperState& developer);

// Moves the parts of a decoded message into the activity by global message number.
void apply_message(std::uint16_t global_message_number, const MessageFields& fields,
                   Activity& activity, std::optional<std::int32_t>& fallback_utc_offset);

// For manufacturer 294: the record's power is its footpod power when it has power but no
// footpod power, and non-negative form power, air power and leg spring stiffness.
bool power_is_footpod_power(std::optional<std::uint32_t> power,
                            std::optional<std::int32_t> footpod_power,
                            std::optional<std::int32_t> form_power,
                            std::optional<std::int32_t> air_power,
                            std::optional<double> leg_spring_stiffness);

// The steps after the last message: the UTC offset fallback and, for manufacturer 294,
// footpod power taken from power.
void finish_activity(Activity& activity, std::optional<std::int32_t> fallback_utc_offset);

} // namespace vtc::fit
