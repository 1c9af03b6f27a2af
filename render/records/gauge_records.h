#pragma once

// The plain records through which the effects hand gauges to the renderer. The renderer only
// reads them and never keeps them past one render call.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "render/records/palette.h"

namespace vtc {

// Gauge kinds 0..25. The key of a kind names it in parameters, layouts and the catalogue.
enum GaugeKind : std::int32_t {
    kGaugePace = 0,
    kGaugeSpeed = 1,
    kGaugeCadence = 2,
    kGaugeStrideLength = 3,
    kGaugePower = 4,
    kGaugeVerticalOscillation = 5,
    kGaugeGroundContactTime = 6,
    kGaugeGroundContactTimePercent = 7,
    kGaugeGroundContactTimeBalance = 8,
    kGaugeVerticalRatio = 9,
    kGaugeRespirationRate = 10,
    kGaugeStepSpeedLoss = 11,
    kGaugeFormPower = 12,
    kGaugeAirPower = 13,
    kGaugeLegSpringStiffness = 14,
    kGaugeCalories = 15,
    kGaugeActivityTime = 16,
    kGaugeClockTime = 17,
    kGaugeDistance = 18,
    kGaugeRoute = 19,
    kGaugeAltitude = 20,
    kGaugeHeartRate = 21,
    kGaugeTopProgress = 22,
    kGaugeWeather = 23,
    kGaugeTimeDate = 24,
    kGaugeFootpodPower = 25,
};

inline constexpr std::int32_t kGaugeKindCount = 26;

// An x and y offset in pixels of the 1920 x 1080 reference frame.
struct Offset2 {
    float x = 0.0f;
    float y = 0.0f;
};

// One positioned text of the altitude gauge. alignment: 0 the element's default, 1 left,
// 2 centre, 3 right.
struct TextElement {
    Offset2 offset;
    std::int32_t alignment = 0;
};

// Indices into GaugeStyle::altitude_text_elements.
enum AltitudeTextElementIndex : int {
    kAltitudeLabelElement = 0,
    kAltitudeValueElement = 1,
    kAltitudeUnitElement = 2,
    kAltitudeAxisElement = 3,
};

// Everything the renderer needs for one gauge besides telemetry and placement. Lengths are
// reference pixels (1920 x 1080), scaled at draw time. Every number that comes from a user
// parameter is clamped where it is used; a non-finite colour, opacity or offset counts as 0.
struct GaugeStyle {
    Offset2 label_position;
    Offset2 value_position;
    Offset2 unit_position;
    bool element_shows_label = true;
    bool shows_value = true;
    bool element_shows_unit = true;
    bool shows_marker = true;
    std::int32_t decimal_places = -1;
    Rgba value_color = palette::kAccentBlue;
    Rgba label_color = palette::kLabelGrey;
    Rgba unit_color = palette::kUnitText;
    Rgba panel_color = palette::kPanelInk;
    Rgba panel_border_color = palette::kPanelBorder;
    float opacity = 1.0f;
    float panel_opacity = 0.82f;
    bool shows_label = true;
    bool shows_unit = true;
    bool shows_panel = true;
    bool shows_panel_border = false;
    bool shows_accent_line = false;
    float label_scale = 1.0f;
    float value_scale = 1.0f;
    float unit_scale = 1.0f;
    std::int32_t label_font = 0;
    std::int32_t value_font = 2;
    std::int32_t unit_font = 0;
    std::int32_t label_weight = 2;
    std::int32_t value_weight = 2;
    std::int32_t unit_weight = 2;
    float padding_scale = 1.0f;
    float corner_radius = 10.0f;
    float panel_border_width = 1.0f;
    float accent_line_width = 3.0f;
    std::int32_t alignment = 0; // 0 left, 1 centre, 2 right
    std::string label;          // replaces the kind's label when not empty
    std::string unit;           // replaces the kind's unit when not empty
    std::int32_t units = 0;     // 0 metric, 1 imperial
    std::int32_t distance_unit = 1;
    std::int32_t distance_decimal_places = -1;
    bool current_distance_rounding = false; // true cuts the current distance instead of rounding
    std::int32_t clock_format = 0;          // 1 = 12-hour clock
    double clock_offset_seconds = 0.0;
    Rgba route_color = palette::kAccentBlue;
    Rgba route_remaining_color = palette::kRemainingTrack;
    Rgba route_marker_color = palette::kAccentBlue;
    float route_line_width = 4.0f;
    float route_marker_size = 14.0f;
    Rgba altitude_remaining_color = with_alpha(palette::kWhite, 0.34f);
    Rgba altitude_fill_color = palette::kAccentBlue;
    Rgba altitude_grid_color = palette::kGrid;
    Rgba altitude_cursor_color = palette::kWhite;
    float altitude_width_scale = 1.0f;
    float altitude_height_scale = 1.0f;
    float altitude_axis_label_scale = 1.0f;
    std::array<TextElement, 4> altitude_text_elements{}; // label, value, unit, axis
    bool altitude_shows_value = true;
    bool value_uses_line_color = true;
    Rgba altitude_value_color = palette::kAccentBlue;
    bool axis_font_follows_unit = true;
    bool axis_weight_follows_unit = true;
    bool axis_uses_unit_color = true;
    std::int32_t axis_font = 0;
    std::int32_t axis_weight = 2;
    Rgba axis_color = palette::kUnitText;
    float altitude_line_width = 4.0f;
    float altitude_cursor_size = 14.0f;
    float altitude_fill_opacity = 0.18f;
    float altitude_grid_opacity = 0.35f;
    float altitude_vertical_padding = 0.12f;
    float altitude_minimum_range = 50.0f;
    std::int32_t altitude_grid_rows = 3;
    std::int32_t altitude_grid_columns = 4;
    bool altitude_shows_fill = true;
    bool altitude_shows_grid = true;
    bool altitude_shows_cursor = true;
    bool altitude_shows_min_max = true;
    bool altitude_shows_time_labels = true;
    float length_scale = 1.0f;
    std::string weather_temperature;
    std::string weather_detail;
    std::string weather_text;
    std::int32_t weather_icon = 0; // 0 automatic, 1..7 a fixed WeatherCondition
    Offset2 temperature_position;
    float temperature_scale = 1.0f;
    Offset2 humidity_position;
    float humidity_scale = 1.0f;
    Offset2 icon_position;
    float icon_scale = 1.0f;
    bool shows_elapsed = true;
    bool shows_clock = true;
    bool shows_date = true;
    bool compact_layout = false;

    // decimal_places when 0 or more (above 3 acts as 3), else fallback.
    std::int32_t decimals_or(std::int32_t fallback) const noexcept;
};

// Centre of a gauge as fractions of the layout rectangle, and its size factor.
struct GaugePlacement {
    double x = 0.5;
    double y = 0.5;
    float scale = 1.0f;
};

// Borrowed view of a prepared route: points of three doubles (x, y, time) in the unit square,
// x growing eastwards and y northwards.
struct RouteViewPoint {
    double x;
    double y;
    double time;
};

struct RouteView {
    const RouteViewPoint* points = nullptr;
    std::uint64_t count = 0;
    double width = 0.0;
    double height = 0.0;
};

// Borrowed view of a prepared elevation profile: (distance m, altitude m) in rising distance.
struct AltitudeViewPoint {
    double distance;
    double altitude;
};

struct AltitudeView {
    const AltitudeViewPoint* points = nullptr;
    std::uint64_t count = 0;
    double min_altitude = 0.0;
    double max_altitude = 0.0;
    double distance_span = 0.0;
};

struct SampleOverride {
    bool enabled = false;
    double elapsed = 0.0;
    double window_length = 0.0;
};

// One gauge to draw. The views borrow from session data that the caller keeps alive.
struct GaugeRenderItem {
    std::int32_t kind = kGaugePace;
    GaugeStyle style;
    GaugePlacement placement;
    RouteView route;
    AltitudeView altitude;
    SampleOverride sample_override;
};

// Bits of GaugeSample::field_bits: the telemetry field numbering plus 13 and 14.
namespace sample_bits {
inline constexpr std::uint64_t kElapsed = 1ull << 0;
inline constexpr std::uint64_t kSpeed = 1ull << 1;
inline constexpr std::uint64_t kDistance = 1ull << 2;
inline constexpr std::uint64_t kLatitude = 1ull << 3;
inline constexpr std::uint64_t kLongitude = 1ull << 4;
inline constexpr std::uint64_t kHeartRate = 1ull << 5;
inline constexpr std::uint64_t kStepCadence = 1ull << 6;
inline constexpr std::uint64_t kPower = 1ull << 7;
inline constexpr std::uint64_t kAltitude = 1ull << 8;
inline constexpr std::uint64_t kElevationGain = 1ull << 9;
inline constexpr std::uint64_t kCalories = 1ull << 10;
inline constexpr std::uint64_t kClockTime = 1ull << 11;
inline constexpr std::uint64_t kTemperature = 1ull << 12;
inline constexpr std::uint64_t kTotalDistance = 1ull << 13;
inline constexpr std::uint64_t kHumidity = 1ull << 14;
inline constexpr std::uint64_t kVerticalOscillation = 1ull << 15;
inline constexpr std::uint64_t kGroundContactTime = 1ull << 16;
inline constexpr std::uint64_t kGroundContactTimePercent = 1ull << 17;
inline constexpr std::uint64_t kGroundContactBalance = 1ull << 18;
inline constexpr std::uint64_t kVerticalRatio = 1ull << 19;
inline constexpr std::uint64_t kRespirationRate = 1ull << 20;
inline constexpr std::uint64_t kStepSpeedLoss = 1ull << 21;
inline constexpr std::uint64_t kFormPower = 1ull << 22;
inline constexpr std::uint64_t kAirPower = 1ull << 23;
inline constexpr std::uint64_t kLegSpringStiffness = 1ull << 24;
inline constexpr std::uint64_t kStrideLength = 1ull << 25;
inline constexpr std::uint64_t kCyclingCadence = 1ull << 26;
inline constexpr std::uint64_t kFootpodPower = 1ull << 27;
} // namespace sample_bits

// The telemetry of one frame; zero-filled before use. A member whose bit is clear is never shown.
struct GaugeSample {
    std::uint64_t field_bits = 0;
    double window_elapsed = 0.0; // s since the trimmed window's start, activity timeline
    double window_length = 0.0;  // s
    double speed = 0.0;          // m/s
    double distance = 0.0;       // m
    double altitude = 0.0;       // m
    double elevation_gain = 0.0; // m
    std::int32_t heart_rate = 0; // bpm
    std::int32_t step_cadence = 0;
    std::int32_t power = 0;  // W
    double calories = 0.0;   // kcal
    double clock_time = 0.0; // Unix s (UTC)
    std::int32_t temperature = 0;
    double total_distance = 0.0; // m
    std::int32_t humidity = 0;   // %
    double vertical_oscillation = 0.0;
    double ground_contact_time = 0.0;
    double ground_contact_time_percent = 0.0;
    double ground_contact_balance = 0.0;
    double vertical_ratio = 0.0;
    double respiration_rate = 0.0;
    double step_speed_loss = 0.0;
    std::int32_t form_power = 0;
    std::int32_t air_power = 0;
    double leg_spring_stiffness = 0.0;
    double stride_length = 0.0;
    std::int32_t cycling_cadence = 0;
    std::int32_t footpod_power = 0;
};

enum PixelDepth : std::int32_t {
    kPixelDepth8 = 0,     // 4 bytes per pixel
    kPixelDepthFloat = 1, // 16 bytes per pixel
};

// Half-open rectangle: columns x1..x2-1, rows y1..y2-1.
struct RenderRect {
    std::int32_t x1 = 0;
    std::int32_t y1 = 0;
    std::int32_t x2 = 0;
    std::int32_t y2 = 0;
};

// The image drawn into: premultiplied RGBA written onto a buffer the renderer clears itself.
// Pixel (x, y) lives at pixels + (y - y1) * row_stride + (x - x1) * bytes per pixel.
struct RenderTarget {
    void* pixels = nullptr;
    std::int64_t row_stride = 0; // bytes, negative walks upward
    RenderRect bounds;
    std::int32_t depth = kPixelDepth8;
    std::int32_t reserved[2] = {0, 0};
};

enum RenderStatus : std::int32_t {
    kRenderOk = 0,
    kRenderAborted = 1,
    kRenderInvalidTarget = 2,
    kRenderUnsupportedDepth = 3,
    kRenderMaskGeometry = 4,
    kRenderMaskMemory = 5,
};

// The status's name ("aborted"), for reports and logs; "unknown" for a value outside the list.
std::string_view render_status_name(RenderStatus status) noexcept;

// Drawn in place of the gauges when no telemetry is available.
struct PlaceholderText {
    std::string title;
    std::string message;
    std::string hint;
};

// The host's abort query; answers true when the render should stop.
using AbortCallback = bool (*)(void* effect);

} // namespace vtc
