/*
 * Checks the text that gauges and the shared formatters produce for chosen samples and styles.
 * Each case builds a GaugeSample whose field_bits mark which readings are present, sets only the
 * style fields under test, and compares the resulting value and unit strings. Separate tests cover
 * label and unit overrides, kinds that produce no text, the number, distance and time formatters,
 * the cut-versus-round rule for progress distances, and the weather-word classifier.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/gauges/info_gauges.h"
#include "render/gauges/text_gauge.h"

namespace vtc {
namespace {

// A quiet NaN feeds the not-finite cases, which every formatter here must show as "--" or refuse.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

// Returns a sample where only the given presence bits are set and every reading keeps its default,
// so a case reads only the field it assigns.
GaugeSample with(std::uint64_t bits) {
    GaugeSample sample;
    sample.field_bits = bits;
    return sample;
}

// One row of the table: the gauge kind, its inputs and the exact value and unit strings expected
// for them.
struct TextCase {
    const char* name;
    std::int32_t kind;
    GaugeSample sample;
    GaugeStyle style;
    const char* value;
    const char* unit;
};

// units = 1 selects imperial, as the cases with MI, MPH and /MI show.
GaugeStyle imperial() {
    GaugeStyle style;
    style.units = 1;
    return style;
}

GaugeStyle decimals(std::int32_t places) {
    GaugeStyle style;
    style.decimal_places = places;
    return style;
}

GaugeStyle twelve_hour() {
    GaugeStyle style;
    // clock_format = 1 selects the 12-hour clock with an AM or PM unit.
    style.clock_format = 1;
    return style;
}

TEST(GaugeText, ValuesAndUnitsPerKind) {
    // 3.0 m/s is 1000 / 3 = 333.3 s per km, shown as 5:33, and 1609.344 / 3 = 536.4 s per mile,
    // shown as 8:56.
    GaugeSample pace = with(sample_bits::kSpeed);
    pace.speed = 3.0;
    GaugeSample crawl = pace;
    // 0.29 m/s gives about 3448 s per km, which the table expects to be shown as "--:--" rather
    // than a time.
    crawl.speed = 0.29;
    GaugeSample speed = with(sample_bits::kSpeed);
    speed.speed = 2.5;
    GaugeSample distance = with(sample_bits::kDistance);
    distance.distance = 12345.0;
    GaugeSample calories = with(sample_bits::kCalories);
    calories.calories = 250.6;
    GaugeSample late = with(sample_bits::kClockTime);
    // 86399.6 s is truncated to 23:59:59 and does not round up to midnight; -1 s wraps back to the
    // same time.
    late.clock_time = 86399.6;
    GaugeSample before_epoch = with(sample_bits::kClockTime);
    before_epoch.clock_time = -1.0;
    GaugeSample half_past = with(sample_bits::kClockTime);
    half_past.clock_time = 1800.0;
    GaugeSample noon = with(sample_bits::kClockTime);
    noon.clock_time = 43200.0;
    GaugeSample afternoon = with(sample_bits::kClockTime);
    // 47109 s is 13:05:09, shown on the 12-hour clock as 01:05:09 PM.
    afternoon.clock_time = 13 * 3600 + 5 * 60 + 9;
    GaugeSample elapsed = with(sample_bits::kElapsed);
    // 3725.9 s is 1 h 2 min 5.9 s; the seconds are truncated to 01:02:05.
    elapsed.window_elapsed = 3725.9;
    GaugeSample huge = with(sample_bits::kElapsed);
    huge.window_elapsed = 1e300;
    // Both cadence bits are set, and the table expects the cycling value in RPM to win over the
    // step value.
    GaugeSample cycling = with(sample_bits::kCyclingCadence | sample_bits::kStepCadence);
    cycling.cycling_cadence = 88;
    cycling.step_cadence = 170;
    GaugeSample running = with(sample_bits::kStepCadence);
    running.step_cadence = 170;
    GaugeSample stride = with(sample_bits::kStrideLength);
    stride.stride_length = 1.234;
    GaugeSample nan_speed = with(sample_bits::kSpeed);
    nan_speed.speed = kNan;
    GaugeSample heart = with(sample_bits::kHeartRate);
    heart.heart_rate = 152;
    GaugeSample footpod = with(sample_bits::kFootpodPower);
    footpod.footpod_power = 301;

    // Speed 2.5 m/s is 9.0 km/h (times 3.6) or 5.6 mph (times 3600 / 1609.344). Distance 12345 m
    // is 12.35 km or 7.67 mi. A request for 7 decimals is shown with 3.
    const TextCase cases[] = {
        {"pace metric", kGaugePace, pace, {}, "5:33", "/KM"},
        {"pace imperial", kGaugePace, pace, imperial(), "8:56", "/MI"},
        {"pace too slow", kGaugePace, crawl, {}, "--:--", "/KM"},
        {"pace without speed", kGaugePace, with(0), {}, "--", "/KM"},
        {"speed", kGaugeSpeed, speed, {}, "9.0", "KM/H"},
        {"speed 7 decimals act as 3", kGaugeSpeed, speed, decimals(7), "9.000", "KM/H"},
        {"speed imperial", kGaugeSpeed, speed, imperial(), "5.6", "MPH"},
        {"speed not finite", kGaugeSpeed, nan_speed, {}, "--", "KM/H"},
        {"distance", kGaugeDistance, distance, {}, "12.35", "KM"},
        {"distance imperial", kGaugeDistance, distance, imperial(), "7.67", "MI"},
        {"calories rounded", kGaugeCalories, calories, {}, "251", "KCAL"},
        {"calories one decimal", kGaugeCalories, calories, decimals(1), "250.6", "KCAL"},
        {"clock before midnight", kGaugeClockTime, late, {}, "23:59:59", ""},
        {"clock one second before the epoch", kGaugeClockTime, before_epoch, {}, "23:59:59", ""},
        {"clock 12-hour after midnight", kGaugeClockTime, half_past, twelve_hour(), "12:30:00",
         "AM"},
        {"clock 12-hour noon", kGaugeClockTime, noon, twelve_hour(), "12:00:00", "PM"},
        {"clock 12-hour afternoon", kGaugeClockTime, afternoon, twelve_hour(), "01:05:09", "PM"},
        {"activity time", kGaugeActivityTime, elapsed, {}, "01:02:05", ""},
        {"activity time beyond 64 bits", kGaugeActivityTime, huge, {}, "--", ""},
        {"cycling cadence", kGaugeCadence, cycling, {}, "88", "RPM"},
        {"step cadence", kGaugeCadence, running, {}, "170", "SPM"},
        {"stride stays metric", kGaugeStrideLength, stride, imperial(), "1.23", "m"},
        {"heart rate", kGaugeHeartRate, heart, {}, "152", "BPM"},
        {"footpod power", kGaugeFootpodPower, footpod, {}, "301", "W"},
        {"empty sample", kGaugeVerticalRatio, with(0), {}, "--", "%"},
    };
    // Every case, including those shown as "--", must report has_content; only the value and unit
    // differ.
    for (const TextCase& c : cases) {
        const GaugeText text = build_gauge_text(c.kind, c.sample, c.style);
        EXPECT_TRUE(text.has_content) << c.name;
        EXPECT_EQ(text.value, c.value) << c.name;
        EXPECT_EQ(text.unit, c.unit) << c.name;
    }
}

TEST(GaugeText, OverridesSwitchesAndKindsWithoutText) {
    GaugeStyle style;
    style.label = "ALLURE";
    style.shows_unit = false;
    // An empty sample is enough here, because only the label and unit switches are checked.
    const GaugeText text = build_gauge_text(kGaugePace, {}, style);
    EXPECT_EQ(text.label, "ALLURE");
    EXPECT_EQ(text.unit, "");
    // The kinds in this list build no text at all, so has_content stays false.
    for (std::int32_t kind : {19, 20, 22, 23, 24, 26, -1}) {
        EXPECT_FALSE(build_gauge_text(kind, {}, {}).has_content) << kind;
    }
}

TEST(Formatting, NumbersDistancesAndTimes) {
    // 1.005 is stored as a double just below 1.005, so rounding to two places gives 1.00.
    EXPECT_EQ(format_fixed(1.005, 2), "1.00");
    EXPECT_EQ(format_fixed(1e300, 2), "--"); // would not fit the 64-character buffer
    EXPECT_EQ(format_fixed(kNan, 1), "--");
    // Hours are not wrapped at 24: 360000 s shows as 100:00:00.
    EXPECT_EQ(format_elapsed(360000), "100:00:00");
    EXPECT_EQ(format_pace_time(307), "5:07");
    // The arguments are metres, units, distance_unit, decimals and cut. With -1 decimals,
    // kilometres get one decimal and metres get none.
    EXPECT_EQ(format_progress_distance(1234, 0, 1, -1, false), "1.2 km");
    EXPECT_EQ(format_progress_distance(1299, 0, 1, 2, true), "1.29 km");
    EXPECT_EQ(format_progress_distance(1299, 0, 1, 2, false), "1.30 km");
    EXPECT_EQ(format_progress_distance(1234, 0, 0, -1, false), "1234 m");
    EXPECT_EQ(format_progress_distance(1234, 1, 0, -1, false), "1234 m");
    // Five requested decimals are shown as two: 1609.344 m is exactly one mile, so the text is
    // "1.00 mile".
    EXPECT_EQ(format_progress_distance(1609.344, 1, 1, 5, false), "1.00 mile");
    // Axis labels show whole kilometres, so 40 m shows as 0 KM, while miles keep one decimal.
    EXPECT_EQ(format_axis_distance(40, false), "0 KM");
    EXPECT_EQ(format_axis_distance(150000, false), "150 KM");
    EXPECT_EQ(format_axis_distance(1609.344, true), "1.0 MI");
    EXPECT_FALSE(format_clock(kNan, 0, 0));
    EXPECT_FALSE(format_clock(1e308, 1e308, 0));
    // 9.3e18 exceeds the largest 64-bit signed integer, about 9.22e18, so no whole-second value is
    // returned.
    EXPECT_FALSE(whole_seconds(9.3e18));
    // Negative fractions go down, not toward zero: -0.5 gives -1.
    EXPECT_EQ(*whole_seconds(-0.5), -1);
}

TEST(Formatting, ProgressDistanceCutAtTheShownDecimals) {
    // The current distance is cut, not rounded, at the shown decimals, with one step up first
    // against the error of binary fractions: 0.29 km times 100 is 28.999999999999996 in a
    // double, which a plain cut would show as 0.28.
    struct Case {
        double metres;
        std::int32_t units;
        std::int32_t distance_unit;
        std::int32_t decimals;
        const char* text;
    };
    // The last four rows sit just under a shown digit. For 289.999, the small step up does not
    // reach 29000 hundredths, so it still cuts to 0.28. 999.9 m with no decimals cuts to 999 m.
    const Case cases[] = {
        {290, 0, 1, 2, "0.29 km"},
        {580, 0, 1, 2, "0.58 km"},
        {1160, 0, 1, 2, "1.16 km"},
        {2300, 0, 1, 2, "2.30 km"},
        {4350, 0, 1, 2, "4.35 km"},
        {8700, 0, 1, 2, "8.70 km"},
        {466.70976, 1, 1, 2, "0.29 mile"}, // 0.29 x 1609.344 m
        {3701.4912, 1, 1, 2, "2.30 mile"}, // 2.3 x 1609.344 m
        {0.29, 0, 0, 2, "0.29 m"},
        // Below the shown digit it is still a cut.
        {289.999, 0, 1, 2, "0.28 km"},
        {1299, 0, 1, 2, "1.29 km"},
        {1299, 0, 1, -1, "1.2 km"},
        {999.9, 0, 0, -1, "999 m"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_progress_distance(c.metres, c.units, c.distance_unit, c.decimals, true),
                  c.text)
            << c.metres << " decimals " << c.decimals;
    }
}

// Words in several languages map to a condition. Empty or unrecognised text, such as "sunny",
// falls back to cloudy.
TEST(WeatherWords, ClassifierAndSymbols) {
    const std::pair<const char*, WeatherCondition> cases[] = {
        {"Thunderstorm", kWeatherThunderstorm},
        {"light rain", kWeatherRain},
        {"Schneeregen", kWeatherRain},
        {"Nebel", kWeatherFog},
        {"clear sky", kWeatherClear},
        {"overcast clouds", kWeatherCloudy},
        {"", kWeatherCloudy},
        {"sunny", kWeatherCloudy},
        {"DÉGAGÉ", kWeatherCloudy},
        {"dégagé", kWeatherClear},
        {"小雨", kWeatherRain},
        {"\xFF\x80 SNOW", kWeatherSnow},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(classify_weather_condition(text), expected) << text;
    }
    EXPECT_EQ(weather_icon_glyph(6), "\u224B");
    EXPECT_EQ(weather_icon_glyph(9), "\u2601\uFE0E");
    EXPECT_EQ(weather_icon_glyph(1), "\u2600\uFE0E");
}

} // namespace
} // namespace vtc
