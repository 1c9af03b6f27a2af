/*
 * Answers which shared parameters a gauge kind has by looking up the kind's row with
 * gauge_kind_facts and, for the element settings, its drawer's row with gauge_drawer_facts. A kind
 * with no row gets the none group, false or empty settings. It also maps the fixed-offset options
 * of the clock time zone menu onto a table of menu texts and minutes, with option 3 as the table's
 * first row.
 */
#include "effect_services/params/base/kind_params.h"

namespace vtc {

namespace {

// One fixed-offset menu option: its menu text and its signed offset from UTC in minutes, negative
// for the "UTC-" texts.
struct FixedZone {
    std::string_view text;
    int minutes;
};

// Options 3..40 of the clock time zone menu.
// clang-format off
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

} // namespace

GaugeParamGroup gauge_param_group(GaugeKind kind) noexcept {
    const GaugeKindFacts* facts = gauge_kind_facts(kind);
    return facts != nullptr ? facts->params : GaugeParamGroup::none;
}

bool has_clock_format(GaugeParamGroup group) noexcept {
    return group == GaugeParamGroup::clock || group == GaugeParamGroup::time_date;
}

bool has_track_look(GaugeParamGroup group) noexcept {
    return group == GaugeParamGroup::route || group == GaugeParamGroup::progress;
}

bool gauge_kind_has_unit_system(GaugeKind kind) noexcept {
    const GaugeKindFacts* facts = gauge_kind_facts(kind);
    return facts != nullptr && facts->unit_system;
}

ElementSettings element_settings(GaugeKind kind) noexcept {
    const GaugeKindFacts* facts = gauge_kind_facts(kind);
    if (facts == nullptr) {
        return {};
    }
    // Movable and switchable texts come from the drawer, so kinds sharing a drawer share these
    // switches.
    const GaugeDrawerFacts& drawer = gauge_drawer_facts(facts->drawer);
    ElementSettings settings;
    settings.positions = drawer.movable_texts;
    settings.shows = drawer.switchable_texts;
    // A drawer with an empty marker switch name has no marker setting.
    settings.marker = !drawer.marker_switch.empty();
    // A negative decimals entry marks a kind without a decimal places setting.
    settings.decimal_places = facts->decimals >= 0;
    settings.units = facts->unit_system;
    return settings;
}

std::optional<int> clock_time_zone_offset_minutes(int option) noexcept {
    // Both bounds keep option minus 3 inside the 38 rows; for example option 26 reads row 23,
    // giving 345 minutes, while options 0 to 2 and 41 give nothing.
    if (option < kFirstFixedZoneOption || option >= kClockTimeZoneOptionCount) {
        return std::nullopt;
    }
    return kFixedZones[static_cast<std::size_t>(option - kFirstFixedZoneOption)].minutes;
}

std::string_view clock_time_zone_option_text(int option) noexcept {
    // Same bounds as the offset lookup, so an option has a text exactly when it has an offset.
    if (option < kFirstFixedZoneOption || option >= kClockTimeZoneOptionCount) {
        return {};
    }
    return kFixedZones[static_cast<std::size_t>(option - kFirstFixedZoneOption)].text;
}

} // namespace vtc
