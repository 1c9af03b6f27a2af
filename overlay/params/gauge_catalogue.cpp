#include "overlay/params/gauge_catalogue.h"

#include <algorithm>

namespace vtc {

// clang-format off
const std::array<GaugeCatalogueEntry, kGaugeCatalogueSize> kGaugeCatalogue{{
    {kGaugeTopProgress, "top_progress", "Top Progress", 0.502, 0.055, 1.402, {1.0f, 0.38f, 0.42f, 0.95f}, true},
    {kGaugeRoute, "route", "Route", 0.114718, 0.200587, 1.337, {0.38f, 1.0f, 0.65f, 1.0f}, true},
    {kGaugeAltitude, "altitude", "Altitude", 0.5, 0.82, 0.65, {0.16f, 0.82f, 0.98f, 1.0f}, true},
    {kGaugePace, "pace", "Pace", 0.073, 0.667, 1.0, {0.16f, 0.82f, 0.98f, 1.0f}, true},
    {kGaugeSpeed, "speed", "Speed", 0.073, 0.667, 1.0, {0.16f, 0.82f, 0.98f, 1.0f}, false},
    {kGaugeHeartRate, "heart_rate", "Heart Rate", 0.073, 0.75, 1.0, {1.0f, 0.34f, 0.38f, 1.0f}, true},
    {kGaugeCadence, "cadence", "Cadence", 0.073, 0.834, 1.0, {0.24f, 0.85f, 0.56f, 1.0f}, true},
    {kGaugePower, "power", "Power", 0.908, 0.775, 1.0, {0.16f, 0.82f, 0.98f, 1.0f}, false},
    {kGaugeStrideLength, "stride_length", "Stride Length", 0.25, 0.1, 1.0, {0.16f, 0.82f, 0.98f, 1.0f}, false},
    {kGaugeVerticalOscillation, "vertical_oscillation", "Vertical Oscillation", 0.25, 0.18, 1.0, {0.28f, 0.78f, 1.0f, 1.0f}, false},
    {kGaugeGroundContactTime, "ground_contact_time", "Ground Contact Time", 0.25, 0.34, 1.0, {0.24f, 0.85f, 0.56f, 1.0f}, false},
    {kGaugeGroundContactTimePercent, "ground_contact_time_percent", "Ground Contact Time %", 0.25, 0.5, 1.0, {0.24f, 0.85f, 0.56f, 1.0f}, false},
    {kGaugeGroundContactTimeBalance, "ground_contact_time_balance", "Ground Contact Balance", 0.25, 0.66, 1.0, {0.24f, 0.85f, 0.56f, 1.0f}, false},
    {kGaugeVerticalRatio, "vertical_ratio", "Vertical Ratio", 0.25, 0.82, 1.0, {0.28f, 0.78f, 1.0f, 1.0f}, false},
    {kGaugeRespirationRate, "respiration_rate", "Respiration Rate", 0.75, 0.18, 1.0, {0.68f, 0.56f, 1.0f, 1.0f}, false},
    {kGaugeStepSpeedLoss, "step_speed_loss", "Step Speed Loss", 0.75, 0.34, 1.0, {1.0f, 0.58f, 0.28f, 1.0f}, false},
    {kGaugeFormPower, "form_power", "Stryd Form Power", 0.75, 0.5, 1.0, {1.0f, 0.76f, 0.18f, 1.0f}, false},
    {kGaugeAirPower, "air_power", "Stryd Air Power", 0.75, 0.66, 1.0, {1.0f, 0.76f, 0.18f, 1.0f}, false},
    {kGaugeLegSpringStiffness, "leg_spring_stiffness", "Stryd Leg Spring Stiffness", 0.75, 0.82, 1.0, {0.96f, 0.98f, 1.0f, 1.0f}, false},
    {kGaugeDistance, "distance", "Distance", 0.073, 0.75, 1.0, {0.16f, 0.82f, 0.98f, 1.0f}, false},
    {kGaugeCalories, "calories", "Calories", 0.073, 0.917, 1.0, {1.0f, 0.76f, 0.18f, 1.0f}, true},
    {kGaugeActivityTime, "activity_time", "Activity Time", 0.866, 0.84, 1.0, {0.96f, 0.98f, 1.0f, 1.0f}, false},
    {kGaugeClockTime, "clock_time", "Clock Time", 0.866, 0.913, 1.298, {0.96f, 0.98f, 1.0f, 0.9f}, false},
    {kGaugeWeather, "weather", "Weather", 0.908, 0.775, 1.0, {0.16f, 0.82f, 0.98f, 1.0f}, true},
    {kGaugeTimeDate, "time_date", "Time & Date", 0.866, 0.913, 1.298, {0.96f, 0.98f, 1.0f, 0.9f}, true},
    {kGaugeFootpodPower, "footpod_power", "Stryd Power", 0.908, 0.67, 1.0, {0.96f, 0.98f, 1.0f, 1.0f}, false},
}};

namespace {

struct FixedZone {
    std::string_view text;
    int minutes;
};

// Options 3..40 of the clock time zone menu.
constexpr std::array<FixedZone, 38> kFixedZones{{
    {"UTC-12:00", -720}, {"UTC-11:00", -660}, {"UTC-10:00", -600}, {"UTC-09:30", -570},
    {"UTC-09:00", -540}, {"UTC-08:00", -480}, {"UTC-07:00", -420}, {"UTC-06:00", -360},
    {"UTC-05:00", -300}, {"UTC-04:00", -240}, {"UTC-03:30", -210}, {"UTC-03:00", -180},
    {"UTC-02:00", -120}, {"UTC-01:00", -60},  {"UTC+00:00", 0},    {"UTC+01:00", 60},
    {"UTC+02:00", 120},  {"UTC+03:00", 180},  {"UTC+03:30", 210},  {"UTC+04:00", 240},
    {"UTC+04:30", 270},  {"UTC+05:00", 300},  {"UTC+05:30", 330},  {"UTC+05:45", 345},
    {"UTC+06:00", 360},  {"UTC+06:30", 390},  {"UTC+07:00", 420},  {"UTC+08:00", 480},
    {"UTC+08:45", 525},  {"UTC+09:00", 540},  {"UTC+09:30", 570},  {"UTC+10:00", 600},
    {"UTC+10:30", 630},  {"UTC+11:00", 660},  {"UTC+12:00", 720},  {"UTC+12:45", 765},
    {"UTC+13:00", 780},  {"UTC+14:00", 840},
}};
// clang-format on

constexpr int kFirstFixedZoneOption = 3;

bool starts_with(std::string_view text, std::string_view prefix) noexcept {
    return text.substr(0, prefix.size()) == prefix;
}

bool ends_with(std::string_view text, std::string_view suffix) noexcept {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Whether the key is "gauge." + the key of a row that is off by default + "." + more.
bool names_default_off_row(std::string_view key) noexcept {
    constexpr std::string_view gauge = "gauge.";
    if (!starts_with(key, gauge)) {
        return false;
    }
    const std::string_view rest = key.substr(gauge.size());
    return std::any_of(kGaugeCatalogue.begin(), kGaugeCatalogue.end(), [&](const auto& row) {
        return !row.on && rest.size() > row.key.size() && starts_with(rest, row.key) &&
               rest[row.key.size()] == '.';
    });
}

// One reading of the known-size rule for a catalogue of g rows and e element keys.
bool matches_layout_size(std::size_t n, long g, long e) noexcept {
    constexpr long common = 38;    // per-row keys every gauge has
    constexpr long altitude = 20;  // altitude chart keys
    constexpr long kind_keys = 10; // weather and distance-progress keys
    constexpr long altitude_text = 15;
    const long h = altitude + common * g;
    const long d = kind_keys + h + 3;
    const long full = altitude_text + d + 5;
    const long m = common - 1;
    const long k = altitude + 3 + 9 * m;
    const std::array<long, 20> sizes{full + e,
                                     full + e - 1,
                                     full,
                                     full - 1,
                                     d + 5,
                                     d + 4,
                                     d,
                                     d - 1,
                                     d - 2,
                                     h + 5,
                                     h + 4,
                                     h + 3,
                                     altitude + 3 + m * g,
                                     altitude + 3 + 24 * m,
                                     altitude + 3 + 14 * m,
                                     k,
                                     k - 1,
                                     k - 2,
                                     k - 4,
                                     8 * m + 2};
    return std::find(sizes.begin(), sizes.end(), static_cast<long>(n)) != sizes.end();
}

} // namespace

std::string gauge_param_name(const GaugeCatalogueEntry& row, std::string_view suffix) {
    std::string name;
    name.reserve(7 + row.key.size() + suffix.size());
    name.append("gauge.").append(row.key).append(".").append(suffix);
    return name;
}

std::string gauge_param_name(int row, std::string_view suffix) {
    return gauge_param_name(kGaugeCatalogue.at(static_cast<std::size_t>(row)), suffix);
}

std::string_view default_gauge_label(GaugeKind kind) noexcept {
    switch (kind) {
    case kGaugeCadence:
        return "CAD";
    case kGaugeCalories:
        return "CAL";
    case kGaugeHeartRate:
        return "HR";
    default:
        return {};
    }
}

bool overlay_unit_shown_by_default(GaugeKind kind) noexcept {
    switch (kind) {
    case kGaugeActivityTime:
    case kGaugeClockTime:
    case kGaugeRoute:
    case kGaugeTopProgress:
    case kGaugeWeather:
    case kGaugeTimeDate:
        return false;
    default:
        return kind >= 0 && kind < kGaugeKindCount;
    }
}

bool is_special_gauge_kind(GaugeKind kind) noexcept {
    return kind == kGaugeRoute || kind == kGaugeTopProgress || kind == kGaugeWeather ||
           kind == kGaugeTimeDate;
}

bool gauge_kind_has_unit_system(GaugeKind kind) noexcept {
    return kind == kGaugePace || kind == kGaugeSpeed || kind == kGaugeDistance ||
           kind == kGaugeAltitude || kind == kGaugeTopProgress;
}

bool gauge_kind_has_decimal_places(GaugeKind kind) noexcept {
    switch (kind) {
    case kGaugeSpeed:
    case kGaugeStrideLength:
    case kGaugeVerticalOscillation:
    case kGaugeGroundContactTime:
    case kGaugeGroundContactTimePercent:
    case kGaugeGroundContactTimeBalance:
    case kGaugeVerticalRatio:
    case kGaugeRespirationRate:
    case kGaugeStepSpeedLoss:
    case kGaugeLegSpringStiffness:
    case kGaugeCalories:
    case kGaugeDistance:
    case kGaugeAltitude:
        return true;
    default:
        return false;
    }
}

bool is_text_gauge_kind(GaugeKind kind) noexcept {
    return (kind >= kGaugePace && kind <= kGaugeCalories) || kind == kGaugeDistance ||
           kind == kGaugeHeartRate || kind == kGaugeFootpodPower;
}

std::array<std::string_view, 3> element_captions(GaugeKind kind) noexcept {
    switch (kind) {
    case kGaugeClockTime:
        return {"Label", "Clock Time", "AM/PM"};
    case kGaugeTopProgress:
        return {"Start Distance", "Current Distance", "Total Distance"};
    case kGaugeWeather:
        return {"Weather Title", "Temperature", "Weather Detail"};
    case kGaugeTimeDate:
        return {"Activity Time", "Clock Time", "Date"};
    default:
        return {"Label", "Value", "Unit"};
    }
}

std::optional<int> inspector_menu_row(int option) noexcept {
    if (option >= 1 && option <= 16) {
        return option - 1;
    }
    if (option == 17) {
        return 25;
    }
    if (option >= 18 && option <= 26) {
        return option - 2;
    }
    return std::nullopt;
}

std::optional<int> clock_time_zone_offset_minutes(int option) noexcept {
    if (option < kFirstFixedZoneOption || option >= kClockTimeZoneOptionCount) {
        return std::nullopt;
    }
    return kFixedZones[static_cast<std::size_t>(option - kFirstFixedZoneOption)].minutes;
}

std::string_view clock_time_zone_option_text(int option) noexcept {
    if (option < kFirstFixedZoneOption || option >= kClockTimeZoneOptionCount) {
        return {};
    }
    return kFixedZones[static_cast<std::size_t>(option - kFirstFixedZoneOption)].text;
}

int element_layout_key_count(GaugeKind kind, bool with_units) noexcept {
    int count = 0;
    if (kind != kGaugeRoute && kind != kGaugeAltitude) {
        count += kind == kGaugeWeather ? 1 : 3;
    }
    if (kind == kGaugeTopProgress || kind == kGaugeWeather) {
        count += 3;
    } else if (kind != kGaugeRoute && kind != kGaugeAltitude && kind != kGaugeTimeDate) {
        count += 1;
    }
    if (kind == kGaugeRoute || kind == kGaugeTopProgress || kind == kGaugeWeather) {
        count += 1;
    }
    if (gauge_kind_has_decimal_places(kind)) {
        count += 1;
    }
    if (with_units && gauge_kind_has_unit_system(kind)) {
        count += 1;
    }
    return count;
}

int count_element_layout_keys() noexcept {
    int total = 0;
    for (const auto& row : kGaugeCatalogue) {
        total += element_layout_key_count(row.kind, true);
    }
    return total;
}

bool is_known_layout_size(std::size_t n) noexcept {
    const long e = count_element_layout_keys();
    const long g = kGaugeCatalogueSize;
    if (matches_layout_size(n, g, e)) {
        return true;
    }
    return g == 26 && matches_layout_size(n, 25, std::max(e - 4, 0L));
}

bool is_layout_gauge_key(std::string_view key) noexcept {
    return starts_with(key, "gauge.") && key != "gauge.weather.openweather_api_key" &&
           key != "gauge.weather.refresh" && key != "gauge.weather.status" &&
           key != "gauge.weather.revision";
}

bool is_default_off_gauge_key(std::string_view key) noexcept {
    return names_default_off_row(key);
}

bool is_optional_layout_key(std::string_view key) noexcept {
    constexpr std::array<std::string_view, 6> weather_placement{
        "gauge.weather.temperature_position", "gauge.weather.temperature_scale",
        "gauge.weather.humidity_position",    "gauge.weather.humidity_scale",
        "gauge.weather.icon_position",        "gauge.weather.icon_scale"};
    constexpr std::array<std::string_view, 9> kind_keys{
        "gauge.clock_time.clock_format",
        "gauge.time_date.clock_format",
        "gauge.time_date.shows_elapsed",
        "gauge.time_date.shows_clock",
        "gauge.time_date.shows_date",
        "gauge.top_progress.distance_unit",
        "gauge.top_progress.distance_decimal_places",
        "gauge.top_progress.current_distance_rounding",
        "gauge.weather.weather_icon"};
    const auto listed = [key](const auto& list) {
        return std::find(list.begin(), list.end(), key) != list.end();
    };
    return ends_with(key, ".route_marker_color") || listed(weather_placement) ||
           key.find(".settings.") != std::string_view::npos || key == "content.label_language" ||
           names_default_off_row(key) || starts_with(key, "gauge.altitude.") || listed(kind_keys);
}

} // namespace vtc
