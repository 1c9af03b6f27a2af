/*
 * Defines the per-kind table and the per-drawer table that the header declares, and proves at
 * compile time that each is stored in index order. Each kind row ties a kind to its drawer, stock
 * label and unit texts, value format, the sample bits and sample member the value is read from,
 * default decimals, extra source and parameter group. Each drawer row says which label, value and
 * unit texts may move or be switched off, names the marker switch, and gives the overlay's default
 * text sizes and fonts. gauge_kind_facts and gauge_drawer_facts reach a row by using the kind or
 * drawer number directly as the array index. The two constexpr checks at the end are what make
 * that indexing give the right row.
 */
#include "render/records/gauge_kinds.h"

namespace vtc {

namespace {

namespace b = sample_bits;
using namespace palette;
using S = GaugeSample;
using D = GaugeDrawer;
using F = GaugeValueFormat;
using Src = GaugeSource;
using P = GaugeParamGroup;

} // namespace

// clang-format off
constexpr std::array<GaugeKindFacts, kGaugeKindCount> kGaugeKinds{{
    // kind, key, name, effect suffix, effect name, effect accent,
    //   drawer, label, unit, imperial unit, format, fields, real member, whole member, decimals,
    //   source, parameter group, unit system, unit shown, element captions
    {kGaugePace, "pace", "Pace", "Pace", "Pace", kAccentBlue,
     D::text, "PACE", "/KM", "/MI", F::pace, b::kSpeed, &S::speed, nullptr, -1,
     Src::sample, P::none, true, true, kPlainElements},
    {kGaugeSpeed, "speed", "Speed", "Speed", "Speed", kAccentBlue,
     D::text, "SPEED", "KM/H", "MPH", F::speed, b::kSpeed, &S::speed, nullptr, 1,
     Src::sample, P::none, true, true, kPlainElements},
    {kGaugeCadence, "cadence", "Cadence", "Cadence", "Cadence", kAccentGreen,
     D::text, "CADENCE", "SPM", "SPM", F::cadence, b::kStepCadence | b::kCyclingCadence, nullptr, &S::step_cadence, -1,
     Src::sample, P::none, false, true, kPlainElements},
    {kGaugeStrideLength, "stride_length", "Stride Length", "StrideLength", "Stride Length", kAccentBlue,
     D::text, "STRIDE", "m", "m", F::fixed, b::kStrideLength, &S::stride_length, nullptr, 2,
     Src::sample, P::none, false, true, kPlainElements},
    {kGaugePower, "power", "Power", "Power", "Power", kAccentFrost,
     D::text, "POWER", "W", "W", F::whole, b::kPower, nullptr, &S::power, -1,
     Src::sample, P::none, false, true, kPlainElements},
    {kGaugeVerticalOscillation, "vertical_oscillation", "Vertical Oscillation", "VerticalOscillation", "Vertical Oscillation", kAccentBlue,
     D::text, "VERT", "CM", "CM", F::fixed, b::kVerticalOscillation, &S::vertical_oscillation, nullptr, 1,
     Src::sample, P::none, false, true, kPlainElements},
    {kGaugeGroundContactTime, "ground_contact_time", "Ground Contact Time", "GroundContactTime", "Ground Contact Time", kAccentGreen,
     D::text, "GCT", "MS", "MS", F::fixed, b::kGroundContactTime, &S::ground_contact_time, nullptr, 0,
     Src::sample, P::none, false, true, kPlainElements},
    {kGaugeGroundContactTimePercent, "ground_contact_time_percent", "Ground Contact Time %", "GroundContactTimePercent", "Ground Contact Time %", kAccentGreen,
     D::text, "GCT %", "%", "%", F::fixed, b::kGroundContactTimePercent, &S::ground_contact_time_percent, nullptr, 1,
     Src::sample, P::none, false, true, kPlainElements},
    {kGaugeGroundContactTimeBalance, "ground_contact_time_balance", "Ground Contact Balance", "GroundContactTimeBalance", "Ground Contact Balance", kAccentGreen,
     D::text, "GCT BAL", "%", "%", F::fixed, b::kGroundContactBalance, &S::ground_contact_balance, nullptr, 1,
     Src::sample, P::none, false, true, kPlainElements},
    {kGaugeVerticalRatio, "vertical_ratio", "Vertical Ratio", "VerticalRatio", "Vertical Ratio", kAccentBlue,
     D::text, "VERT R", "%", "%", F::fixed, b::kVerticalRatio, &S::vertical_ratio, nullptr, 1,
     Src::sample, P::none, false, true, kPlainElements},
    {kGaugeRespirationRate, "respiration_rate", "Respiration Rate", "RespirationRate", "Respiration Rate", kAccentViolet,
     D::text, "RESP", "BR/MIN", "BR/MIN", F::fixed, b::kRespirationRate, &S::respiration_rate, nullptr, 1,
     Src::sample, P::none, false, true, kPlainElements},
    {kGaugeStepSpeedLoss, "step_speed_loss", "Step Speed Loss", "StepSpeedLoss", "Step Speed Loss", kAccentOrange,
     D::text, "SSL", "%", "%", F::fixed, b::kStepSpeedLoss, &S::step_speed_loss, nullptr, 1,
     Src::sample, P::none, false, true, kPlainElements},
    {kGaugeFormPower, "form_power", "Stryd Form Power", "FormPower", "Stryd Form Power", kAccentFrost,
     D::text, "FORM", "W", "W", F::whole, b::kFormPower, nullptr, &S::form_power, -1,
     Src::sample, P::none, false, true, kPlainElements},
    {kGaugeAirPower, "air_power", "Stryd Air Power", "AirPower", "Stryd Air Power", kAccentFrost,
     D::text, "AIR", "W", "W", F::whole, b::kAirPower, nullptr, &S::air_power, -1,
     Src::sample, P::none, false, true, kPlainElements},
    {kGaugeLegSpringStiffness, "leg_spring_stiffness", "Stryd Leg Spring Stiffness", "LegSpringStiffness", "Stryd Leg Spring Stiffness", with_alpha(kAccentFrost, 0.9f),
     D::text, "LSS", "kN/m", "kN/m", F::fixed, b::kLegSpringStiffness, &S::leg_spring_stiffness, nullptr, 1,
     Src::sample, P::none, false, true, kPlainElements},
    {kGaugeCalories, "calories", "Calories", "Calories", "Calories", kAccentGold,
     D::text, "CALORIES", "KCAL", "KCAL", F::calories, b::kCalories, &S::calories, nullptr, 0,
     Src::sample, P::none, false, true, kPlainElements},
    {kGaugeActivityTime, "activity_time", "Activity Time", "ActivityTime", "Activity Time", kAccentFrost,
     D::text, "TIME", "", "", F::elapsed, b::kElapsed, &S::window_elapsed, nullptr, -1,
     Src::sample, P::none, false, false, kPlainElements},
    {kGaugeClockTime, "clock_time", "Clock Time", "ClockTime", "Clock Time", kAccentFrost,
     D::text, "CLOCK", "", "", F::clock, b::kClockTime, &S::clock_time, nullptr, -1,
     Src::clock_zone, P::clock, false, false, {"Label", "Clock Time", "AM/PM"}},
    {kGaugeDistance, "distance", "Distance", "Distance", "Distance", kAccentGold,
     D::text, "DISTANCE", "KM", "MI", F::distance, b::kDistance, &S::distance, nullptr, 2,
     Src::sample, P::none, true, true, kPlainElements},
    {kGaugeRoute, "route", "Route", "Route", "Route", kAccentBlue,
     D::route, "ROUTE", "", "", F::none, 0, nullptr, nullptr, -1,
     Src::route, P::route, false, false, kPlainElements},
    {kGaugeAltitude, "altitude", "Altitude", "Altitude", "Altitude", kAccentBlue,
     D::altitude, "ALTITUDE", "M", "FT", F::none, 0, nullptr, nullptr, 1,
     Src::altitude_profile, P::altitude, true, true, kPlainElements},
    {kGaugeHeartRate, "heart_rate", "Heart Rate", "", "", Rgba{},
     D::text, "HR", "BPM", "BPM", F::whole, b::kHeartRate, nullptr, &S::heart_rate, -1,
     Src::sample, P::none, false, true, kPlainElements},
    {kGaugeTopProgress, "top_progress", "Top Progress", "DistanceProgress", "Distance Progress", with_alpha(kAccentCoral, 0.95f),
     D::progress, "", "", "", F::none, 0, nullptr, nullptr, -1,
     Src::total_distance, P::progress, true, true, {"Start Distance", "Current Distance", "Total Distance"}},
    {kGaugeWeather, "weather", "Weather", "Weather", "Weather", kAccentBlue,
     D::weather, "WEATHER", "", "", F::none, b::kTemperature, nullptr, nullptr, -1,
     Src::weather, P::weather, false, true, {"Weather Title", "Temperature", "Weather Detail"}},
    {kGaugeTimeDate, "time_date", "Time & Date", "", "", Rgba{},
     D::time_date, "", "", "", F::none, b::kClockTime, nullptr, nullptr, -1,
     Src::clock_zone, P::time_date, false, true, {"Activity Time", "Clock Time", "Date"}},
    {kGaugeFootpodPower, "footpod_power", "Stryd Power", "FootpodPower", "Stryd Power", kAccentFrost,
     D::text, "STRYD POWER", "W", "W", F::whole, b::kFootpodPower, nullptr, &S::footpod_power, -1,
     Src::sample, P::none, false, true, kPlainElements},
}};
// clang-format on

// clang-format off
constexpr std::array<GaugeDrawerFacts, 6> kGaugeDrawers{{
    // drawer, movable texts, switchable texts, marker switch, value colour label, style captions,
    //   overlay text sizes, overlay text fonts
    {D::text, {true, true, true}, {false, true, false}, "", "", {},
     {2.4, 32.0 / 23.0, 2.4}, {0, 2, 0}},
    {D::route, {false, false, false}, {false, false, false}, "Show Arrow", "Completed Color", {},
     {1.0, 1.0, 1.0}, {0, 2, 0}},
    {D::altitude, {false, false, false}, {false, false, false}, "", "Completed Line Color", {},
     {1.0, 1.0, 1.0}, {0, 2, 0}},
    {D::progress, {true, true, true}, {true, true, true}, "Show Knob", "Progress Color", {},
     {4.0 / 3.0, 11.0 / 6.0, 4.0 / 3.0}, {0, 2, 0}},
    {D::weather, {true, false, false}, {true, true, true}, "Show Weather Icon", "", {},
     {2.0, 42.0 / 23.0, 2.4}, {0, 0, 0}},
    {D::time_date, {true, true, true}, {false, false, false}, "", "",
     {"Label", "Activity Time", "Clock / Date"}, {1.0, 1.08, 1.04}, {0, 2, 2}},
}};
// clang-format on

namespace {

// True when every drawer row sits at the index equal to its own drawer value. gauge_drawer_facts
// indexes kGaugeDrawers by that value without checking the row, so a misplaced row would hand one
// drawer another's text switches and sizes without any error.
constexpr bool in_drawer_order() noexcept {
    // The loop runs over all six rows, one for each enumerator from text (0) to time_date (5), so
    // every drawer is checked exactly once.
    for (std::size_t i = 0; i < kGaugeDrawers.size(); ++i) {
        // For example, if the progress and weather rows were swapped, row 3 would hold weather
        // (4), so the function would return false and the build would stop.
        if (kGaugeDrawers[i].drawer != static_cast<GaugeDrawer>(i)) {
            // Stops at the first misplaced row; one mismatch is enough to fail the check.
            return false;
        }
    }
    return true;
}
// The check runs during compilation because both the function and the table are constexpr, so a
// misordered table never reaches a running program.
static_assert(in_drawer_order(), "row i of the drawer table describes drawer i");

// The same check for the kind table. gauge_kind_facts only rejects kinds outside 0..25 and
// otherwise indexes directly, so row i must describe kind i for kGaugeKinds to answer for the
// right kind.
constexpr bool in_kind_order() noexcept {
    for (std::size_t i = 0; i < kGaugeKinds.size(); ++i) {
        // For example, kGaugeRoute is 19 and must be row 19, and heart rate (21) must stay between
        // altitude (20) and top progress (22) even though it comes after them in no other list. If
        // a row were left out of the initializer, the array's fixed size of kGaugeKindCount would
        // value-initialize the last row, whose kind 0 fails here at index 25.
        if (kGaugeKinds[i].kind != static_cast<std::int32_t>(i)) {
            return false;
        }
    }
    return true;
}
// Together with the fixed array size, this makes any added, dropped or moved kind row a build
// error rather than a wrong label, unit or format at render time.
static_assert(in_kind_order(), "row i of the kind table describes kind i");

} // namespace

} // namespace vtc
