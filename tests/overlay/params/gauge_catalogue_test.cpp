#include "overlay/params/gauge_catalogue.h"

#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

namespace vtc {
namespace {

TEST(GaugeCatalogue, RowsHaveDistinctKeysMatchingTheirKinds) {
    std::set<std::string_view> keys;
    std::set<int> kinds;
    for (const auto& row : kGaugeCatalogue) {
        keys.insert(row.key());
        kinds.insert(row.kind);
        EXPECT_EQ(gauge_kind_key(row.kind), row.key()) << row.key();
    }
    EXPECT_EQ(keys.size(), 26u);
    EXPECT_EQ(kinds.size(), 26u);
}

TEST(GaugeCatalogue, ShownByDefaultExactlyTheNineRows) {
    std::set<std::string_view> on;
    for (const auto& row : kGaugeCatalogue) {
        if (row.on) {
            on.insert(row.key());
        }
    }
    EXPECT_EQ(on,
              (std::set<std::string_view>{"top_progress", "route", "altitude", "pace", "heart_rate",
                                          "cadence", "calories", "weather", "time_date"}));
}

TEST(GaugeCatalogue, KeysAndStockLabels) {
    EXPECT_EQ(gauge_param_name(5, "shows_unit"), "gauge.heart_rate.shows_unit");
    EXPECT_EQ(gauge_param_name(kGaugeCatalogue[23], "settings.label_position"),
              "gauge.weather.settings.label_position");
    EXPECT_EQ(default_gauge_label(kGaugeCadence), "CAD");
    EXPECT_EQ(default_gauge_label(kGaugeCalories), "CAL");
    EXPECT_EQ(default_gauge_label(kGaugeHeartRate), "HR");
    EXPECT_EQ(default_gauge_label(kGaugePace), "");
    EXPECT_EQ(kGaugeCatalogue[22].accent.a, 0.9f);
}

TEST(GaugeCatalogue, InspectorMenuOrder) {
    EXPECT_FALSE(inspector_menu_row(0));
    EXPECT_FALSE(inspector_menu_row(27));
    EXPECT_FALSE(inspector_menu_row(-1));
    EXPECT_EQ(inspector_menu_row(1), 0);
    EXPECT_EQ(inspector_menu_row(16), 15);
    EXPECT_EQ(inspector_menu_row(17), 25);
    EXPECT_EQ(inspector_menu_row(18), 16);
    EXPECT_EQ(inspector_menu_row(26), 24);
}

TEST(GaugeCatalogue, ElementKeyCountsAndKnownLayoutSizes) {
    EXPECT_EQ(element_layout_key_count(kGaugeWeather, true), 5);
    EXPECT_EQ(element_layout_key_count(kGaugePace, true), 5);
    EXPECT_EQ(element_layout_key_count(kGaugePace, false), 4);
    EXPECT_EQ(element_layout_key_count(kGaugeRoute, true), 1);
    EXPECT_EQ(element_layout_key_count(kGaugeAltitude, true), 2);
    EXPECT_EQ(count_element_layout_keys(), 118);
    for (std::size_t n : {298u, 352u, 541u, 911u, 1041u, 1117u, 1158u, 1159u}) {
        EXPECT_TRUE(is_known_layout_size(n)) << n;
    }
    for (std::size_t n : {0u, 1u, 297u, 1000u, 1160u, 2048u}) {
        EXPECT_FALSE(is_known_layout_size(n)) << n;
    }
    int known = 0;
    for (std::size_t n = 0; n <= 2048; ++n) {
        known += is_known_layout_size(n) ? 1 : 0;
    }
    EXPECT_EQ(known, 33);
}

TEST(GaugeCatalogue, KeyPredicates) {
    struct Case {
        const char* key;
        bool layout;
        bool default_off;
        bool optional;
    };
    const Case cases[] = {
        {"gauge.pace.enabled", true, false, false},
        {"gauge.weather.openweather_api_key", false, false, false},
        {"gauge.weather.refresh", false, false, false},
        {"gauge.weather.icon_scale", true, false, true},
        {"gauge.speed.enabled", true, true, true},
        {"gauge.speedy.enabled", true, false, false},
        {"gauge.speed", true, false, false},
        {"gauge.pace.settings.units", true, false, true},
        {"gauge.altitude.scale", true, false, true},
        {"gauge.route.route_marker_color", true, false, true},
        {"gauge.time_date.shows_date", true, false, true},
        {"content.label_language", false, false, true},
        {"style.opacity", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_layout_gauge_key(c.key), c.layout) << c.key;
        EXPECT_EQ(is_default_off_gauge_key(c.key), c.default_off) << c.key;
        EXPECT_EQ(is_optional_layout_key(c.key), c.optional) << c.key;
    }
}

std::size_t row_of(GaugeKind kind) {
    return static_cast<std::size_t>(catalogue_row(kind));
}

std::array<bool, kGaugeCatalogueSize> rows_of(const std::vector<GaugeKind>& kinds) {
    std::array<bool, kGaugeCatalogueSize> rows{};
    for (GaugeKind kind : kinds) {
        rows[row_of(kind)] = true;
    }
    return rows;
}

// A gauge of 200 x 80 px centred on its catalogue place in a 1920 x 1080 frame.
RenderRect box_at_catalogue_place(std::size_t row) {
    const auto x = static_cast<std::int32_t>(kGaugeCatalogue[row].x * 1920);
    const auto y = static_cast<std::int32_t>(kGaugeCatalogue[row].y * 1080);
    return RenderRect{x - 100, y - 40, x + 100, y + 40};
}

// Rows that share a place (pace and speed, heart rate and distance, power and weather, clock
// time and time and date) cover each other: the one shown by default stays.
TEST(GaugeCatalogue, OfGaugesAtOnePlaceTheOneShownByDefaultStays) {
    std::array<RenderRect, kGaugeCatalogueSize> boxes{};
    for (std::size_t row = 0; row < boxes.size(); ++row) {
        boxes[row] = box_at_catalogue_place(row);
    }
    struct Case {
        std::vector<GaugeKind> wanted;
        std::vector<GaugeKind> kept;
    };
    const Case cases[] = {
        {{kGaugePace, kGaugeSpeed, kGaugeHeartRate, kGaugeDistance, kGaugePower, kGaugeWeather,
          kGaugeClockTime, kGaugeTimeDate, kGaugeCadence},
         {kGaugePace, kGaugeHeartRate, kGaugeWeather, kGaugeTimeDate, kGaugeCadence}},
        // Without the one shown by default, the other keeps its place.
        {{kGaugeSpeed, kGaugePower, kGaugeDistance}, {kGaugeSpeed, kGaugePower, kGaugeDistance}},
        {{kGaugeClockTime}, {kGaugeClockTime}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::array<bool, kGaugeCatalogueSize> wanted = rows_of(c.wanted);
        keep_gauges_apart(wanted, boxes);
        EXPECT_EQ(wanted, rows_of(c.kept)) << c.wanted.size();
    }
}

// A ride trades the turns of the gauges at a shared place: speed goes before pace, and power
// before the weather when the ride has power. Other places and other activities stay as they are.
TEST(GaugeCatalogue, ARideKeepsSpeedAndPowerAtTheirPlaces) {
    std::array<RenderRect, kGaugeCatalogueSize> boxes{};
    for (std::size_t row = 0; row < boxes.size(); ++row) {
        boxes[row] = box_at_catalogue_place(row);
    }
    struct Case {
        const char* what;
        bool ride;
        std::vector<GaugeKind> wanted;
        std::vector<GaugeKind> kept;
    };
    const Case cases[] = {
        {"ride with power",
         true,
         {kGaugePace, kGaugeSpeed, kGaugePower, kGaugeWeather, kGaugeHeartRate, kGaugeDistance,
          kGaugeClockTime, kGaugeTimeDate},
         {kGaugeSpeed, kGaugePower, kGaugeHeartRate, kGaugeTimeDate}},
        {"ride without power",
         true,
         {kGaugePace, kGaugeSpeed, kGaugeWeather},
         {kGaugeSpeed, kGaugeWeather}},
        {"not a ride",
         false,
         {kGaugePace, kGaugeSpeed, kGaugePower, kGaugeWeather},
         {kGaugePace, kGaugeWeather}},
    };
    for (const Case& c : cases) {
        std::array<bool, kGaugeCatalogueSize> wanted = rows_of(c.wanted);
        keep_gauges_apart(wanted, boxes, c.ride);
        EXPECT_EQ(wanted, rows_of(c.kept)) << c.what;
    }
    for (const RidePreference& p : kRidePreferences) {
        const GaugeCatalogueEntry& usual = kGaugeCatalogue[row_of(p.usual)];
        const GaugeCatalogueEntry& ride = kGaugeCatalogue[row_of(p.ride)];
        EXPECT_TRUE(usual.on && !ride.on) << ride.key();
        EXPECT_EQ(usual.x, ride.x) << ride.key();
        EXPECT_EQ(usual.y, ride.y) << ride.key();
    }
}

// A ride without power has nothing to put before the weather: the weather keeps its turn among
// the gauges shown by default, before the time and date that would cover it here.
TEST(GaugeCatalogue, ARideWithoutPowerKeepsItsWeather) {
    std::array<RenderRect, kGaugeCatalogueSize> boxes{};
    boxes[row_of(kGaugeWeather)] = {1680, 800, 1880, 880};
    boxes[row_of(kGaugeTimeDate)] = {1700, 860, 1900, 960};
    for (const bool ride : {true, false}) {
        std::array<bool, kGaugeCatalogueSize> wanted = rows_of({kGaugeWeather, kGaugeTimeDate});
        keep_gauges_apart(wanted, boxes, ride);
        EXPECT_EQ(wanted, rows_of({kGaugeWeather})) << (ride ? "ride" : "run");
    }
}

// Places that are close but different: a box that overlaps one kept before it by more than 2 px
// both ways goes off; touching boxes, empty boxes and boxes that only meet a gauge already
// switched off stay.
TEST(GaugeCatalogue, AGaugeCoveringOneKeptBeforeItStaysOff) {
    const RenderRect a{100, 100, 300, 180};
    struct Case {
        const char* what;
        RenderRect stride;      // row 8, off by default
        RenderRect oscillation; // row 9
        RenderRect ratio;       // row 13
        std::vector<GaugeKind> kept;
    };
    const std::vector<GaugeKind> all{kGaugeStrideLength, kGaugeVerticalOscillation,
                                     kGaugeVerticalRatio};
    const Case cases[] = {
        {"apart", a, {100, 200, 300, 280}, {100, 300, 300, 380}, all},
        {"2 px both ways", a, {298, 178, 500, 260}, {}, all},
        {"3 px across, 2 down", a, {297, 178, 500, 260}, {}, all},
        {"2 px across, 10 down", a, {298, 170, 500, 260}, {}, all},
        {"10 px across, 2 down", a, {290, 178, 500, 260}, {}, all},
        {"3 px both ways", a, {297, 177, 500, 260}, {}, {kGaugeStrideLength, kGaugeVerticalRatio}},
        {"inside", a, {150, 120, 200, 160}, {}, {kGaugeStrideLength, kGaugeVerticalRatio}},
        // The ratio gauge meets only the oscillation gauge, which went off.
        {"chain",
         a,
         {200, 150, 400, 230},
         {310, 200, 500, 280},
         {kGaugeStrideLength, kGaugeVerticalRatio}},
        {"overlaps the second",
         a,
         {100, 200, 300, 280},
         {150, 250, 350, 330},
         {kGaugeStrideLength, kGaugeVerticalOscillation}},
        {"empty", {}, {150, 120, 150, 160}, {}, all},
    };
    for (const Case& c : cases) {
        std::array<RenderRect, kGaugeCatalogueSize> boxes{};
        boxes[row_of(kGaugeStrideLength)] = c.stride;
        boxes[row_of(kGaugeVerticalOscillation)] = c.oscillation;
        boxes[row_of(kGaugeVerticalRatio)] = c.ratio;
        std::array<bool, kGaugeCatalogueSize> wanted = rows_of(all);
        keep_gauges_apart(wanted, boxes);
        EXPECT_EQ(wanted, rows_of(c.kept)) << c.what;
    }
}

// Gauges shown by default are kept first: power (row 7) gives way to the weather (row 23) it
// would cover; stride length (row 8) covers only power, which went off, and stays.
TEST(GaugeCatalogue, GaugesShownByDefaultAreKeptFirst) {
    std::array<RenderRect, kGaugeCatalogueSize> boxes{};
    boxes[row_of(kGaugePower)] = {1700, 780, 1900, 860};
    boxes[row_of(kGaugeWeather)] = {1680, 800, 1880, 880};
    boxes[row_of(kGaugeStrideLength)] = {1600, 700, 1800, 790};
    std::array<bool, kGaugeCatalogueSize> wanted =
        rows_of({kGaugePower, kGaugeWeather, kGaugeStrideLength});
    keep_gauges_apart(wanted, boxes);
    EXPECT_EQ(wanted, rows_of({kGaugeWeather, kGaugeStrideLength}));
}

} // namespace
} // namespace vtc
