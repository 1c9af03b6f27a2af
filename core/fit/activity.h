#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vtc::fit {

// Decoded FIT messages. Times are FIT timestamps: seconds since 1989-12-31 00:00:00 UTC.
// Optional members are absent when the file gives no valid value, never 0.

struct RecordMessage {
    std::optional<std::uint32_t> timestamp;
    std::optional<double> latitude;          // degrees
    std::optional<double> longitude;         // degrees
    std::optional<double> altitude;          // m
    std::optional<std::uint32_t> heart_rate; // beats/min
    std::optional<std::uint32_t> cadence;
    std::optional<double> fractional_cadence;
    std::optional<double> distance;                    // m
    std::optional<double> speed;                       // m/s
    std::optional<std::uint32_t> power;                // W
    std::optional<std::int32_t> footpod_power;         // W
    std::optional<double> vertical_oscillation;        // cm
    std::optional<double> ground_contact_time;         // ms
    std::optional<double> ground_contact_time_percent; // %
    std::optional<double> ground_contact_time_balance; // %
    std::optional<double> vertical_ratio;              // %
    std::optional<double> respiration_rate;            // breaths/min
    std::optional<double> step_speed_loss;
    std::optional<std::int32_t> form_power; // W
    std::optional<std::int32_t> air_power;  // W
    std::optional<double> leg_spring_stiffness;
    std::optional<double> stride_length;     // m
    std::optional<std::int32_t> temperature; // degrees Celsius

    // True when any member other than fractional_cadence is present.
    bool has_values() const;
};

struct EventMessage {
    std::optional<std::uint32_t> timestamp;
    std::optional<std::uint32_t> event;
    std::optional<std::uint32_t> event_type;
};

struct LapMessage {
    std::optional<std::uint32_t> timestamp;
    std::optional<std::uint32_t> start_time;
    std::optional<double> total_elapsed_time;    // s
    std::optional<double> total_timer_time;      // s
    std::optional<double> total_distance;        // m
    std::optional<std::uint32_t> total_calories; // kcal
};

struct SessionMessage {
    std::optional<std::uint8_t> sport;
    std::optional<std::uint32_t> timestamp;
    std::optional<std::uint32_t> start_time;
    std::optional<double> total_elapsed_time;    // s
    std::optional<double> total_timer_time;      // s
    std::optional<double> total_distance;        // m
    std::optional<std::uint32_t> total_calories; // kcal
};

// A decoded field description message (206).
struct FieldDescription {
    std::optional<std::uint8_t> developer_data_index;
    std::optional<std::uint8_t> field_number;
    std::optional<std::uint8_t> base_type;
    std::string name; // normalised; empty when absent
    std::optional<double> scale;
    std::optional<double> offset;
    std::optional<std::uint16_t> native_message_number;
    std::optional<std::uint8_t> native_field_number;

    // raw / max(scale or 1, 1e-6) - (offset or 0)
    double apply_scale(double raw) const;
};

// A decoded developer data id message (207).
struct DeveloperDataId {
    std::optional<std::uint8_t> developer_data_index;
    std::optional<std::uint16_t> manufacturer_id;
    std::array<std::uint8_t, 16> application_id{}; // all zero unless the file gave exactly 16 bytes
};

// One decoded FIT activity file; the vectors keep file order.
struct Activity {
    std::optional<std::int32_t> utc_offset; // local time minus UTC, seconds
    std::vector<RecordMessage> records;     // never empty after a successful decode
    std::vector<EventMessage> events;
    std::vector<SessionMessage> sessions;
    std::vector<LapMessage> laps;
    bool manufacturer_294 = false;
};

// Timer start: event 0 (timer) with event type 0 (start).
bool is_timer_start(const EventMessage& event);
// Timer stop: event 0 with event type 1 (stop), 4 (stop all), 8 or 9 (stop disable [all]).
bool is_timer_stop(const EventMessage& event);

} // namespace vtc::fit
