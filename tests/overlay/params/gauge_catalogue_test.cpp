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

// Rows that share a default place: pace and speed, heart rate and distance, power and weather,
// clock time and time and date.
TEST(GaugeCatalogue, OneGaugePerSharedPlace) {
    const auto row = [](GaugeKind kind) { return static_cast<std::size_t>(catalogue_row(kind)); };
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
        std::array<bool, kGaugeCatalogueSize> wanted{};
        for (GaugeKind kind : c.wanted) {
            wanted[row(kind)] = true;
        }
        std::array<bool, kGaugeCatalogueSize> expected{};
        for (GaugeKind kind : c.kept) {
            expected[row(kind)] = true;
        }
        keep_one_gauge_per_place(wanted);
        EXPECT_EQ(wanted, expected) << c.wanted.size();
    }
}

} // namespace
} // namespace vtc
