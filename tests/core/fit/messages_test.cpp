#include <gtest/gtest.h>

#include "core/fit/activity.h"
#include "tests/core/fit/fit_test_util.h"

namespace vtc::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace fit_type;

// One file with a single record message made of the given fields and values.
fit::RecordMessage single_record(std::vector<FitField> fields, std::vector<FitValue> values) {
    FitWriter writer;
    writer.define(0, 20, std::move(fields)).message(0, std::move(values));
    const fit::Activity activity = decode_bytes(writer.finish());
    EXPECT_EQ(activity.records.size(), 1u);
    return activity.records.empty() ? fit::RecordMessage{} : activity.records[0];
}

Bytes compressed(std::uint32_t speed, std::uint32_t distance) {
    const std::uint32_t v = (distance << 12) | speed;
    return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
            static_cast<std::uint8_t>(v >> 16)};
}

TEST(FitRecord, ConvertsEveryFieldWithItsScale) {
    const fit::RecordMessage r =
        single_record({{253, uint32}, {0, sint32},   {1, sint32},  {2, uint16},  {3, uint8},
                       {4, uint8},    {53, uint8},   {5, uint32},  {6, uint16},  {7, uint16},
                       {39, uint16},  {41, uint16},  {40, uint16}, {84, uint16}, {83, uint16},
                       {108, uint16}, {147, uint16}, {85, uint16}, {13, sint8},  {99, uint8}},
                      {1000, 1 << 30, -(1 << 29), 2600, 150, 85,   64,  123456, 3500, 250,
                       850,  2455,    3210,       4990, 812, 2550, 125, 12345,  -5,   7});
    EXPECT_EQ(r.timestamp, 1000u);
    EXPECT_DOUBLE_EQ(*r.latitude, 90.0);
    EXPECT_DOUBLE_EQ(*r.longitude, -45.0);
    EXPECT_DOUBLE_EQ(*r.altitude, 20.0);
    EXPECT_EQ(r.heart_rate, 150u);
    EXPECT_EQ(r.cadence, 85u);
    EXPECT_DOUBLE_EQ(*r.fractional_cadence, 0.5);
    EXPECT_DOUBLE_EQ(*r.distance, 1234.56);
    EXPECT_DOUBLE_EQ(*r.speed, 3.5);
    EXPECT_EQ(r.power, 250u);
    EXPECT_DOUBLE_EQ(*r.vertical_oscillation, 8.5);
    EXPECT_DOUBLE_EQ(*r.ground_contact_time, 245.5);
    EXPECT_DOUBLE_EQ(*r.ground_contact_time_percent, 32.1);
    EXPECT_DOUBLE_EQ(*r.ground_contact_time_balance, 49.9);
    EXPECT_DOUBLE_EQ(*r.vertical_ratio, 8.12);
    EXPECT_DOUBLE_EQ(*r.respiration_rate, 25.5);
    EXPECT_DOUBLE_EQ(*r.step_speed_loss, 1.25);
    EXPECT_DOUBLE_EQ(*r.stride_length, 1.2345);
    EXPECT_EQ(r.temperature, -5);
    EXPECT_FALSE(r.footpod_power || r.form_power || r.air_power || r.leg_spring_stiffness);
}

TEST(FitRecord, EnhancedValuesWinInEitherOrder) {
    struct Case {
        const char* name;
        std::vector<FitField> fields;
        std::vector<FitValue> values;
        std::optional<double> altitude;
        std::optional<double> speed;
    };
    const Case cases[] = {
        {"enhanced altitude first", {{78, uint32}, {2, uint16}}, {3000, 2600}, 100.0, {}},
        {"altitude first", {{2, uint16}, {78, uint32}}, {2600, 3000}, 100.0, {}},
        {"altitude only", {{2, uint16}}, {2600}, 20.0, {}},
        {"enhanced speed first", {{73, uint32}, {6, uint16}}, {5000, 3000}, {}, 5.0},
        {"speed first", {{6, uint16}, {73, uint32}}, {3000, 5000}, {}, 5.0},
        {"compressed speed", {{8, byte, 3}}, {compressed(250, 0)}, {}, 2.5},
        {"speed beats compressed",
         {{6, uint16}, {8, byte, 3}},
         {3000, compressed(250, 0)},
         {},
         3.0},
        // A speed below zero (a signed base type) is no measurement; 0 m/s is one.
        {"negative speed", {{6, sint16}, {3, uint8}}, {-116, 140}, {}, {}},
        {"negative enhanced speed", {{73, sint32}, {3, uint8}}, {-116, 140}, {}, {}},
        {"zero speed", {{6, sint16}, {3, uint8}}, {0, 140}, {}, 0.0},
        {"negative enhanced speed beside a speed",
         {{73, sint32}, {6, uint16}},
         {-116, 3000},
         {},
         3.0},
        {"negative speed beside compressed",
         {{6, sint16}, {8, byte, 3}},
         {-116, compressed(250, 0)},
         {},
         2.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fit::RecordMessage r = single_record(c.fields, c.values);
        EXPECT_EQ(r.altitude, c.altitude);
        EXPECT_EQ(r.speed, c.speed);
    }
}

TEST(FitRecord, CompressedDistanceFollowsTheLastFullDistance) {
    FitWriter writer;
    writer.define(0, 20, {{5, uint32}, {8, byte, 3}});
    writer.define(1, 20, {{8, byte, 3}}, {}, true); // field 8 stays little-endian
    writer.define(2, 20, {{5, float64}});
    writer.message(0, {1000, compressed(0, 160)}); // 10 m, count 160: aligned
    writer.message(1, {compressed(0, 176)});       // +16 units: 11 m
    writer.message(2, {25593.75});                 // 255.9375 m, no compressed data
    writer.message(1, {compressed(0, 16)});        // 17 units off the anchor: wraps forward
    writer.message(2, {25593.75});
    writer.message(1, {compressed(0, 4094)}); // 1 unit behind the anchor: realigns back
    writer.message(2, {25593.75});
    writer.message(1, {compressed(0, 4093)});     // 2 units behind: wraps forward instead
    writer.message(1, {Bytes{0xFF, 0xFF, 0xFF}}); // no compressed data at all
    const fit::Activity activity = decode_bytes(writer.finish());
    const double expected[] = {10.0, 11.0, 255.9375, 257.0, 255.9375, 255.875, 255.9375, 511.8125};
    ASSERT_EQ(activity.records.size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_DOUBLE_EQ(*activity.records[i].distance, expected[i]) << i;
    }
}

TEST(FitRecord, InvalidShortAndUnknownFieldsAreDropped) {
    EXPECT_EQ(single_record({{13, sint8}}, {Bytes{0x80}}).temperature, -128);
    EXPECT_FALSE(single_record({{253, uint32}, {13, sint8}}, {5, Bytes{0x7F}}).temperature);
    // A heart rate of 300 in one byte of a uint16 field is too short to read, not out of range.
    const fit::RecordMessage short_field =
        single_record({{253, uint32}, {3, uint16, 1}, {4, 0x1F, 1}}, {5, 300, 70});
    EXPECT_FALSE(short_field.heart_rate || short_field.cadence);
    EXPECT_EQ(short_field.timestamp, 5u);
}

TEST(FitMessages, KeepsOnlyMessagesWithValues) {
    FitWriter writer;
    writer.define(0, 20, {{53, uint8}}).message(0, {64});    // fractional cadence only
    writer.define(1, 20, {{253, uint32}}).message(1, {77});  // timestamp only
    writer.define(2, 19, {{9, uint32}}).message(2, {10000}); // lap with distance only
    writer.define(3, 19, {{11, uint16}, {9, uint32}}).message(3, {300, 10000});
    writer.define(4, 18, {{200, uint8}}).message(4, {1}); // empty session
    writer
        .define(5, 18,
                {{253, uint32},
                 {2, uint32},
                 {5, enumeration},
                 {7, uint32},
                 {8, uint32},
                 {9, uint32},
                 {11, uint16}})
        .message(5, {900, 100, 1, 3600500, 3500250, 1000000, 700});
    writer.define(6, 21, {{200, uint8}}).message(6, {1}); // event without values
    writer.define(7, 21, {{253, uint32}, {0, enumeration}, {1, enumeration}})
        .message(7, {50, 0, 4});
    const fit::Activity activity = decode_bytes(writer.finish());
    ASSERT_EQ(activity.records.size(), 1u);
    EXPECT_EQ(activity.records[0].timestamp, 77u);
    ASSERT_EQ(activity.laps.size(), 1u);
    EXPECT_EQ(activity.laps[0].total_calories, 300u);
    EXPECT_DOUBLE_EQ(*activity.laps[0].total_distance, 100.0);
    ASSERT_EQ(activity.sessions.size(), 2u);
    EXPECT_FALSE(activity.sessions[0].timestamp || activity.sessions[0].sport);
    const fit::SessionMessage& s = activity.sessions[1];
    EXPECT_EQ(s.timestamp, 900u);
    EXPECT_EQ(s.start_time, 100u);
    EXPECT_EQ(s.sport, 1);
    EXPECT_DOUBLE_EQ(*s.total_elapsed_time, 3600.5);
    EXPECT_DOUBLE_EQ(*s.total_timer_time, 3500.25);
    EXPECT_DOUBLE_EQ(*s.total_distance, 10000.0);
    EXPECT_EQ(s.total_calories, 700u);
    ASSERT_EQ(activity.events.size(), 1u);
    EXPECT_TRUE(fit::is_timer_stop(activity.events[0]));
}

TEST(FitMessages, TimerEventPredicates) {
    struct Case {
        std::optional<std::uint32_t> event;
        std::optional<std::uint32_t> type;
        bool start;
        bool stop;
    };
    const Case cases[] = {{0, 0, true, false},  {0, 1, false, true},   {0, 4, false, true},
                          {0, 8, false, true},  {0, 9, false, true},   {0, 2, false, false},
                          {3, 0, false, false}, {{}, 0, false, false}, {0, {}, false, false}};
    for (const Case& c : cases) {
        const fit::EventMessage event{std::nullopt, c.event, c.type};
        EXPECT_EQ(fit::is_timer_start(event), c.start);
        EXPECT_EQ(fit::is_timer_stop(event), c.stop);
    }
}

TEST(FitMessages, UtcOffsetFromActivityOrDeviceSettings) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> activity_difference;
        std::optional<Bytes> zones;
        std::uint8_t zone_type;
        std::optional<std::uint8_t> active_zone;
        std::optional<std::int32_t> expected;
    };
    const Case cases[] = {
        {"activity 7200", 7200, {}, sint8, {}, 7200},
        {"activity upper bound", 50400, {}, sint8, {}, 50400},
        {"activity lower bound", -43200, {}, sint8, {}, -43200},
        {"activity above", 50401, {}, sint8, {}, {}},
        {"activity below", -43201, {}, sint8, {}, {}},
        {"zone chosen by index", {}, Bytes{4, 0xEC}, sint8, 1, -18000},
        {"single zone", {}, Bytes{4}, sint8, {}, 3600},
        {"single zone too far east", {}, Bytes{60}, sint8, {}, {}},
        {"two zones without index", {}, Bytes{4, 0xEC}, sint8, {}, {}},
        {"index past the zones", {}, Bytes{4, 0xEC}, sint8, 2, {}},
        {"zones not sint8", {}, Bytes{4}, uint8, {}, {}},
        {"activity wins over later device settings", 7200, Bytes{4}, sint8, {}, 7200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FitWriter writer = simple_activity();
        if (c.activity_difference) {
            const std::int64_t timestamp = 1000000;
            writer.define(1, 34, {{253, uint32}, {5, uint32}})
                .message(1, {timestamp, timestamp + *c.activity_difference});
        }
        if (c.zones) {
            std::vector<FitField> fields{
                {5, c.zone_type, static_cast<std::uint8_t>(c.zones->size())}};
            std::vector<FitValue> values{*c.zones};
            if (c.active_zone) {
                fields.push_back({0, uint8});
                values.emplace_back(*c.active_zone);
            }
            writer.define(2, 2, fields).message(2, values);
        }
        EXPECT_EQ(decode_bytes(writer.finish()).utc_offset, c.expected);
    }
}

} // namespace
} // namespace vtc::test
