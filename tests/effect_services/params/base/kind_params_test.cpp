#include "effect_services/params/base/kind_params.h"

#include <gtest/gtest.h>

namespace vtc {
namespace {

TEST(KindParams, ClockTimeZoneMenu) {
    EXPECT_FALSE(clock_time_zone_offset_minutes(2));
    EXPECT_FALSE(clock_time_zone_offset_minutes(41));
    EXPECT_EQ(clock_time_zone_offset_minutes(3), -720);
    EXPECT_EQ(clock_time_zone_option_text(3), "UTC-12:00");
    EXPECT_EQ(clock_time_zone_offset_minutes(26), 345);
    EXPECT_EQ(clock_time_zone_option_text(26), "UTC+05:45");
    EXPECT_EQ(clock_time_zone_offset_minutes(40), 840);
    EXPECT_EQ(clock_time_zone_option_text(40), "UTC+14:00");
}

// The parameters a kind has beyond every gauge's: the clock format for clock time and time and
// date, whose switches only the latter has; the distance settings of distance progress; the
// weather block; the altitude chart; the route's look.
TEST(KindParams, EachKindsParameterGroup) {
    for (std::int32_t kind = 0; kind < kGaugeKindCount; ++kind) {
        GaugeParamGroup expected = GaugeParamGroup::none;
        switch (kind) {
        case 17:
            expected = GaugeParamGroup::clock;
            break;
        case 19:
            expected = GaugeParamGroup::route;
            break;
        case 20:
            expected = GaugeParamGroup::altitude;
            break;
        case 22:
            expected = GaugeParamGroup::progress;
            break;
        case 23:
            expected = GaugeParamGroup::weather;
            break;
        case 24:
            expected = GaugeParamGroup::time_date;
            break;
        default:
            break;
        }
        const GaugeParamGroup group = gauge_param_group(static_cast<GaugeKind>(kind));
        EXPECT_EQ(group, expected) << kind;
        EXPECT_EQ(has_clock_format(group), kind == 17 || kind == 24) << kind;
        EXPECT_EQ(has_track_look(group), kind == 19 || kind == 22) << kind;
    }
    EXPECT_EQ(gauge_param_group(static_cast<GaugeKind>(-1)), GaugeParamGroup::none);
    EXPECT_EQ(gauge_param_group(static_cast<GaugeKind>(26)), GaugeParamGroup::none);
}

} // namespace
} // namespace vtc
