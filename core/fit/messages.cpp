#include "core/fit/messages.h"

#include <algorithm>
#include <cmath>

#include "core/fit/base_types.h"
#include "core/fit/record.h"

namespace vtc::fit {
namespace {

constexpr std::uint16_t file_id_message = 0;
constexpr std::uint16_t device_settings_message = 2;
constexpr std::uint16_t session_message = 18;
constexpr std::uint16_t lap_message = 19;
constexpr std::uint16_t record_message = 20;
constexpr std::uint16_t event_message = 21;
constexpr std::uint16_t activity_message = 34;
constexpr std::uint16_t field_description_message = 206;
constexpr std::uint16_t developer_data_id_message = 207;

constexpr std::uint8_t timestamp_field = kTimestampField;
constexpr std::uint8_t time_zone_offset_field = 5;
constexpr std::uint8_t sint8_type = 1;

template <typename Totals>
void decode_totals_field(std::uint8_t number, double value, std::uint64_t offset, Totals& totals) {
    switch (number) {
    case 2:
        totals.start_time = to_u32(value, offset);
        break;
    case 7:
        totals.total_elapsed_time = value / 1000.0;
        break;
    case 8:
        totals.total_timer_time = value / 1000.0;
        break;
    case 9:
        totals.total_distance = value / 100.0;
        break;
    case 11:
        totals.total_calories = to_u16(value, offset);
        break;
    default:
        break;
    }
}

// device_settings: time_zone_offset is a list of quarter hours chosen by active_time_zone.
std::optional<std::int32_t> device_utc_offset(std::optional<ByteSpan> zones,
                                              std::optional<std::uint8_t> active_zone) {
    if (!zones) {
        return std::nullopt;
    }
    std::uint64_t index = 0;
    if (active_zone) {
        index = *active_zone;
    } else if (zones->size != 1) {
        return std::nullopt;
    }
    if (index >= zones->size) {
        return std::nullopt;
    }
    const auto quarters = static_cast<std::int8_t>(zones->data[index]);
    if (quarters < -48 || quarters > 56) {
        return std::nullopt;
    }
    return quarters * 900;
}

} // namespace

void DistanceAccumulator::seed(double metres) {
    anchor = metres * 16.0;
    anchor_pending = true;
    units = static_cast<std::uint64_t>(metres * 16.0);
}

bool DistanceAccumulator::resync(std::uint32_t compressed) {
    if (!anchor_pending) {
        return false;
    }
    const double k = std::round((anchor - compressed) / 4096.0);
    const double candidate = std::max(k, 0.0) * 4096.0 + compressed;
    if (std::abs(candidate - anchor) > 1.16) {
        return false;
    }
    units = static_cast<std::uint64_t>(candidate);
    anchor_pending = false;
    return true;
}

double DistanceAccumulator::advance(std::uint32_t compressed) {
    if (!resync(compressed)) {
        units += (compressed - units) & 0xFFF;
    }
    anchor_pending = false;
    return static_cast<double>(units) * 0.0625;
}

MessageFields decode_message_fields(const MessageDefinition& definition, ByteCursor& cursor,
                                    std::optional<std::uint32_t> timestamp,
                                    DistanceAccumulator& distance,
                                    const DeveloperState& developer) {
    MessageFields fields;
    fields.timestamp = timestamp;
    const bool big_endian = definition.big_endian != 0;
    const std::uint16_t global = definition.global_message_number;
    if (global == record_message) {
        RecordMessageTarget target{fields.record};
        fields.timestamp =
            decode_record_fields(definition, cursor, timestamp, distance, developer, target);
        fields.record.timestamp = fields.timestamp;
        return fields;
    }
    std::optional<ByteSpan> time_zone_offsets;
    std::optional<std::uint8_t> active_time_zone;

    for (const FieldDefinition& field : definition.fields) {
        const std::uint64_t offset = cursor.position;
        const ByteSpan bytes = cursor.take(field.size);
        if (global == developer_data_id_message) {
            decode_developer_data_id_field(field, bytes, big_endian, offset,
                                           fields.developer_data_id);
            continue;
        }
        if (global == field_description_message) {
            decode_field_description_field(field, bytes, big_endian, offset,
                                           fields.field_description);
            continue;
        }
        if (global == device_settings_message && field.field_number == time_zone_offset_field) {
            if ((field.base_type & 0x1F) == sint8_type) {
                time_zone_offsets = bytes;
            }
            continue;
        }
        const auto value = read_number(bytes, field.base_type, big_endian);
        if (!value) {
            continue;
        }
        if (field.field_number == timestamp_field) {
            fields.timestamp = to_u32(*value, offset);
            continue;
        }
        switch (global) {
        case event_message:
            if (field.field_number == 0) {
                fields.event.event = to_u8(*value, offset);
            } else if (field.field_number == 1) {
                fields.event.event_type = to_u8(*value, offset);
            }
            break;
        case lap_message:
            decode_totals_field(field.field_number, *value, offset, fields.lap);
            break;
        case session_message:
            if (field.field_number == 5) {
                fields.session.sport = to_u8(*value, offset);
            } else {
                decode_totals_field(field.field_number, *value, offset, fields.session);
            }
            break;
        case file_id_message:
            if (field.field_number == 1) {
                fields.manufacturer = to_u16(*value, offset);
            }
            break;
        case device_settings_message:
            if (field.field_number == 0) {
                active_time_zone = to_u8(*value, offset);
            }
            break;
        case activity_message:
            if (field.field_number == 5) {
                fields.local_timestamp = to_u32(*value, offset);
            }
            break;
        default:
            break;
        }
    }

    for (const DeveloperFieldDefinition& field : definition.developer_fields) {
        cursor.take(field.size);
    }
    fields.event.timestamp = fields.timestamp;
    fields.session.timestamp = fields.timestamp;
    fields.lap.timestamp = fields.timestamp;
    if (global == device_settings_message) {
        fields.device_utc_offset = device_utc_offset(time_zone_offsets, active_time_zone);
    }
    return fields;
}

void apply_message(std::uint16_t global_message_number, const MessageFields& fields,
                   Activity& activity, std::optional<std::int32_t>& fallback_utc_offset) {
    switch (global_message_number) {
    case file_id_message:
        if (fields.manufacturer && *fields.manufacturer == 294) {
            activity.manufacturer_294 = true;
        }
        break;
    case device_settings_message:
        if (fields.device_utc_offset) {
            fallback_utc_offset = fields.device_utc_offset;
        }
        break;
    case session_message:
        activity.sessions.push_back(fields.session);
        break;
    case lap_message:
        if (fields.lap.timestamp || fields.lap.total_calories) {
            activity.laps.push_back(fields.lap);
        }
        break;
    case record_message:
        if (fields.record.has_values()) {
            activity.records.push_back(fields.record);
        }
        break;
    case event_message:
        if (fields.event.timestamp || fields.event.event || fields.event.event_type) {
            activity.events.push_back(fields.event);
        }
        break;
    case activity_message:
        if (fields.timestamp && fields.local_timestamp) {
            const std::int64_t difference = static_cast<std::int64_t>(*fields.local_timestamp) -
                                            static_cast<std::int64_t>(*fields.timestamp);
            if (difference >= -43200 && difference <= 50400) {
                activity.utc_offset = static_cast<std::int32_t>(difference);
            }
        }
        break;
    default:
        break;
    }
}

void finish_activity(Activity& activity, std::optional<std::int32_t> fallback_utc_offset) {
    if (!activity.utc_offset) {
        activity.utc_offset = fallback_utc_offset;
    }
    if (!activity.manufacturer_294) {
        return;
    }
    for (RecordMessage& record : activity.records) {
        if (power_is_footpod_power(record.power, record.footpod_power, record.form_power,
                                   record.air_power, record.leg_spring_stiffness)) {
            record.footpod_power = static_cast<std::int32_t>(*record.power);
        }
    }
}

bool power_is_footpod_power(std::optional<std::uint32_t> power,
                            std::optional<std::int32_t> footpod_power,
                            std::optional<std::int32_t> form_power,
                            std::optional<std::int32_t> air_power,
                            std::optional<double> leg_spring_stiffness) {
    return power && !footpod_power && form_power && *form_power >= 0 && air_power &&
           *air_power >= 0 && leg_spring_stiffness && std::isfinite(*leg_spring_stiffness) &&
           *leg_spring_stiffness >= 0.0;
}

bool RecordMessage::has_values() const {
    return timestamp || latitude || longitude || altitude || heart_rate || cadence || distance ||
           speed || power || footpod_power || vertical_oscillation || ground_contact_time ||
           ground_contact_time_percent || ground_contact_time_balance || vertical_ratio ||
           respiration_rate || step_speed_loss || form_power || air_power || leg_spring_stiffness ||
           stride_length || temperature;
}

bool is_timer_start(const EventMessage& event) {
    return event.event && event.event_type && *event.event == 0 && *event.event_type == 0;
}

bool is_timer_stop(const EventMessage& event) {
    if (!event.event || !event.event_type || *event.event != 0) {
        return false;
    }
    const std::uint32_t type = *event.event_type;
    return type == 1 || type == 4 || type == 8 || type == 9;
}

} // namespace vtc::fit
