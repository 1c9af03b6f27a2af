// Record messages (global 20), decoded field by field into a target: a RecordMessage, or a row
// of the telemetry core's sample store. One decoding for both, so they cannot drift apart.
//
// A target offers, for a RecordMessage member M (a pointer to member):
//   template <auto M, class T> void set(T value);  the member's value
//   template <auto M> bool has() const;            whether the message set it already
//   std::optional<double> distance() const;        the distance set so far
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "core/fit/activity.h"
#include "core/fit/base_types.h"
#include "core/fit/bytes.h"
#include "core/fit/definition.h"
#include "core/fit/developer.h"
#include "core/fit/messages.h"
#include "core/force_inline.h"

namespace vtc::fit {

inline constexpr std::uint8_t kTimestampField = 253;
inline constexpr std::uint8_t kCompressedSpeedDistanceField = 8;
// The largest full distance the 1/16 m accumulator takes: a uint32 count of centimetres.
inline constexpr double kMaxAnchorDistance = 42949672.95;

// The target for decode(): the record message itself.
struct RecordMessageTarget {
    RecordMessage& record;

    template <auto M, class T>
    void set(T value) {
        record.*M = value;
    }
    template <auto M>
    bool has() const {
        return (record.*M).has_value();
    }
    std::optional<double> distance() const { return record.distance; }
};

template <class Target>
void decode_record_field(std::uint8_t number, double value, std::uint64_t offset, Target& t) {
    using R = RecordMessage;
    switch (number) {
    case 0:
        t.template set<&R::latitude>(semicircles_to_degrees(value));
        break;
    case 1:
        t.template set<&R::longitude>(semicircles_to_degrees(value));
        break;
    case 2:
        if (!t.template has<&R::altitude>()) {
            t.template set<&R::altitude>(value / 5.0 - 500.0);
        }
        break;
    case 78:
        t.template set<&R::altitude>(value / 5.0 - 500.0);
        break;
    case 3:
        t.template set<&R::heart_rate>(std::uint32_t{to_u8(value, offset)});
        break;
    case 4:
        t.template set<&R::cadence>(std::uint32_t{to_u8(value, offset)});
        break;
    case 53:
        t.template set<&R::fractional_cadence>(to_u8(value, offset) * 0.0078125);
        break;
    case 5:
        t.template set<&R::distance>(value / 100.0);
        break;
    // A speed below zero (a signed base type) is no measurement: left out like an invalid value.
    case 73:
        if (!(value < 0.0)) {
            t.template set<&R::speed>(value / 1000.0);
        }
        break;
    case 6:
        if (!(value < 0.0) && !t.template has<&R::speed>()) {
            t.template set<&R::speed>(value / 1000.0);
        }
        break;
    case 7:
        t.template set<&R::power>(std::uint32_t{to_u16(value, offset)});
        break;
    case 39:
        t.template set<&R::vertical_oscillation>(value / 100.0);
        break;
    case 41:
        t.template set<&R::ground_contact_time>(value / 10.0);
        break;
    case 40:
        t.template set<&R::ground_contact_time_percent>(value / 100.0);
        break;
    case 84:
        t.template set<&R::ground_contact_time_balance>(value / 100.0);
        break;
    case 83:
        t.template set<&R::vertical_ratio>(value / 100.0);
        break;
    case 108:
        t.template set<&R::respiration_rate>(value / 100.0);
        break;
    case 147:
        t.template set<&R::step_speed_loss>(value / 100.0);
        break;
    case 85:
        t.template set<&R::stride_length>(value / 10000.0);
        break;
    case 13:
        t.template set<&R::temperature>(std::int32_t{to_i8(value, offset)});
        break;
    default:
        break;
    }
}

// Record field 8: 12 bits of speed in cm/s and 12 bits of distance in 1/16 m, always
// little-endian, in its first three bytes.
template <class Target>
void apply_compressed_speed_distance(std::optional<ByteSpan> bytes, Target& t,
                                     DistanceAccumulator& distance) {
    std::optional<std::uint32_t> compressed_distance;
    if (bytes && bytes->size >= 3) {
        const std::uint32_t v = bytes->data[0] | (bytes->data[1] << 8) |
                                (static_cast<std::uint32_t>(bytes->data[2]) << 16);
        if (v != 0xFFFFFF) {
            if (!t.template has<&RecordMessage::speed>()) {
                t.template set<&RecordMessage::speed>((v & 0xFFF) / 100.0);
            }
            compressed_distance = v >> 12;
        }
    }
    if (const std::optional<double> recorded = t.distance()) {
        const double d = *recorded;
        if (!(d >= 0.0 && d <= kMaxAnchorDistance)) {
            return;
        }
        distance.seed(d);
        if (compressed_distance) {
            distance.resync(*compressed_distance);
        }
    } else if (compressed_distance) {
        t.template set<&RecordMessage::distance>(distance.advance(*compressed_distance));
    }
}

// Form power and air power rounded into whole watts, leg spring stiffness as it is.
template <class Target>
void apply_developer_value(double value, DeveloperRole role, Target& t) {
    if (!std::isfinite(value)) {
        return;
    }
    if (role == DeveloperRole::form_power || role == DeveloperRole::air_power) {
        const double rounded = std::round(value);
        if (rounded < -2147483648.0 || rounded > 2147483647.0) {
            return;
        }
        if (role == DeveloperRole::form_power) {
            t.template set<&RecordMessage::form_power>(static_cast<std::int32_t>(rounded));
        } else {
            t.template set<&RecordMessage::air_power>(static_cast<std::int32_t>(rounded));
        }
    } else if (role == DeveloperRole::leg_spring_stiffness) {
        t.template set<&RecordMessage::leg_spring_stiffness>(value);
    }
}

// One developer field of a record message; unusable fields are skipped, never an error.
template <class Target>
void decode_record_developer_field(const DeveloperFieldDefinition& field, ByteSpan bytes,
                                   bool big_endian, const DeveloperState& state, Target& t) {
    const RegisteredField* found = state.find(
        static_cast<std::uint16_t>(field.developer_data_index * 256 + field.field_number));
    if (found == nullptr || !found->description.base_type) {
        return;
    }
    const DeveloperRole role = found->role;
    if (role == DeveloperRole::none ||
        (role == DeveloperRole::power && !state.known_sources[field.developer_data_index])) {
        return;
    }
    double raw = 0.0;
    if (!read_number_into(bytes.data, number_kind(*found->description.base_type, bytes.size),
                          big_endian, raw)) {
        return;
    }
    const double value = found->description.apply_scale(raw);
    if (role == DeveloperRole::power) {
        if (std::isfinite(value) && value >= 0.0 && std::round(value) <= 2147483647.0) {
            t.template set<&RecordMessage::footpod_power>(
                static_cast<std::int32_t>(std::round(value)));
        }
        return;
    }
    apply_developer_value(value, role, t);
}

// Decodes one record message whose fields start at the cursor into the target, which starts
// empty; the cursor ends after its last developer field. Returns the message's timestamp (the
// compressed header's unless a timestamp field gives one). Throws malformed_record for short
// data or values that do not fit their members.
// The fields of one record message from `start`, taken from `bytes` (which throws
// malformed_record for a short message) or, for a whole one, read in place.
template <bool Whole, class Target, class Take>
VTC_FLATTEN std::optional<std::uint32_t>
decode_record_fields_from(const MessageDefinition& definition, std::uint64_t start, Take&& bytes,
                          std::optional<std::uint32_t> timestamp, DistanceAccumulator& distance,
                          const DeveloperState& developer, Target& t) {
    const bool big_endian = definition.big_endian != 0;
    std::optional<ByteSpan> compressed_speed_distance;
    const std::size_t count = definition.fields.size();
    std::uint64_t offset = start;
    for (std::size_t k = 0; k < count; ++k) {
        const FieldDefinition& field = definition.fields[k];
        const ByteSpan span = bytes(offset, field.size);
        const std::uint64_t at = offset;
        offset += field.size;
        if (field.field_number == kCompressedSpeedDistanceField) {
            compressed_speed_distance = span;
            continue;
        }
        const NumberKind kind =
            Whole ? definition.kinds[k] : number_kind(field.base_type, span.size);
        double value = 0.0;
        if (!read_number_into(span.data, kind, big_endian, value)) {
            continue;
        }
        if (field.field_number == kTimestampField) {
            timestamp = to_u32(value, at);
            continue;
        }
        decode_record_field(field.field_number, value, at, t);
    }
    apply_compressed_speed_distance(compressed_speed_distance, t, distance);
    for (const DeveloperFieldDefinition& field : definition.developer_fields) {
        const ByteSpan span = bytes(offset, field.size);
        offset += field.size;
        decode_record_developer_field(field, span, big_endian, developer, t);
    }
    return timestamp;
}

// Decodes one record message whose fields start at the cursor into the target, which starts
// empty; the cursor ends after its last developer field. Returns the message's timestamp (the
// compressed header's unless a timestamp field gives one). Throws malformed_record for short
// data or values that do not fit their members.
template <class Target>
std::optional<std::uint32_t>
decode_record_fields(const MessageDefinition& definition, ByteCursor& cursor,
                     std::optional<std::uint32_t> timestamp, DistanceAccumulator& distance,
                     const DeveloperState& developer, Target& t) {
    // A whole message (nearly always) needs one bounds check and is read in place; a short one
    // is taken field by field, so that the error names the field that runs out.
    const bool whole = cursor.data != nullptr && cursor.end >= cursor.position &&
                       cursor.end - cursor.position >= definition.size &&
                       definition.kinds.size() == definition.fields.size();
    const std::uint64_t start = cursor.position;
    if (whole) {
        const std::uint8_t* base = cursor.data + start;
        const auto in_place = [base, start](std::uint64_t offset, std::uint8_t n) {
            return ByteSpan{base + (offset - start), n};
        };
        cursor.position = start + definition.size;
        return decode_record_fields_from<true>(definition, start, in_place, timestamp, distance,
                                               developer, t);
    }
    const auto taken = [&cursor](std::uint64_t, std::uint8_t n) { return cursor.take(n); };
    return decode_record_fields_from<false>(definition, start, taken, timestamp, distance,
                                            developer, t);
}

} // namespace vtc::fit
