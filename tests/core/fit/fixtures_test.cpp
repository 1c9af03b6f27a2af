// The FIT SDK-written fixtures in tests/data/fit: framing checked with the test writer's own
// CRC, then the decoded content against the figures in tests/data/fit/README.md.

#include "core/fit/decode.h"
#include "tests/support/fit_writer.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <numeric>
#include <string>
#include <vector>

namespace {

// Reads the fixture from the source tree as raw bytes; a missing file yields an empty vector,
// which the size assertion or the decode then rejects.
std::vector<std::uint8_t> load(const std::string& name) {
    std::ifstream in(vtc::test::source_dir() / "tests/data/fit" / name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian 32-bit read; the top byte is widened first so the shift by 24 cannot overflow a
// signed int.
std::uint32_t le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

vtc::fit::Activity decode(const std::vector<std::uint8_t>& bytes) {
    return vtc::fit::decode(vtc::fit::DecodeLimits{},
                            vtc::fit::ByteSpan{bytes.data(), bytes.size()});
}

TEST(FitFixtures, HeaderAndCrc) {
    for (const char* name : {"run_1h.fit", "ride_40min.fit", "walk_10min_tz.fit"}) {
        SCOPED_TRACE(name);
        const auto bytes = load(name);
        ASSERT_GT(bytes.size(), 16u);
        EXPECT_EQ(bytes[0], 14);                       // header size
        EXPECT_EQ(bytes[1], 2);                        // protocol version byte as the SDK writes it
        // The data size field counts the bytes between the 14-byte header and the 2-byte file
        // checksum, hence total minus 16.
        EXPECT_EQ(le32(&bytes[4]), bytes.size() - 16); // data size
        EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 12), ".FIT");
        // The header checksum covers bytes 0 to 11 and is stored little-endian in bytes 12 and 13.
        EXPECT_EQ(vtc::test::fit_crc16(bytes.data(), 12), bytes[12] | (bytes[13] << 8));
        const std::size_t end = bytes.size() - 2;
        // The file checksum covers everything except its own two trailing bytes.
        EXPECT_EQ(vtc::test::fit_crc16(bytes.data(), end), bytes[end] | (bytes[end + 1] << 8));
    }
}

TEST(FitFixtures, RunWithPauseAndDeveloperPower) {
    const auto activity = decode(load("run_1h.fit"));
    ASSERT_EQ(activity.records.size(), 3602u);
    EXPECT_EQ(activity.utc_offset, 7200);
    EXPECT_FALSE(activity.manufacturer_294);

    ASSERT_EQ(activity.events.size(), 4u);
    EXPECT_TRUE(vtc::fit::is_timer_start(activity.events[0]));
    EXPECT_TRUE(vtc::fit::is_timer_stop(activity.events[1]));
    // The stop at 1084946400 and restart at 1084946520 make a 120-second pause.
    EXPECT_EQ(activity.events[1].timestamp, 1084946400u);
    EXPECT_TRUE(vtc::fit::is_timer_start(activity.events[2]));
    EXPECT_EQ(activity.events[2].timestamp, 1084946520u);

    ASSERT_EQ(activity.laps.size(), 12u);
    // Laps without calories add 0, and the sum of the twelve must match the session total of 821.
    const unsigned calories = std::accumulate(
        activity.laps.begin(), activity.laps.end(), 0u,
        [](unsigned sum, const auto& lap) { return sum + lap.total_calories.value_or(0); });
    EXPECT_EQ(calories, 821u);
    EXPECT_EQ(activity.laps[5].total_elapsed_time, 453.0);
    // Elapsed time 453 minus timer time 333 is the same 120-second pause, which falls inside lap
    // 5.
    EXPECT_EQ(activity.laps[5].total_timer_time, 333.0);

    ASSERT_EQ(activity.sessions.size(), 1u);
    EXPECT_EQ(activity.sessions[0].sport, 1);
    EXPECT_EQ(activity.sessions[0].total_timer_time, 3600.0);
    EXPECT_EQ(activity.sessions[0].total_calories, 821u);

    const auto& first = activity.records.front();
    EXPECT_EQ(first.timestamp, 1084944600u);
    EXPECT_EQ(first.heart_rate, 141u);
    EXPECT_EQ(first.cadence, 86u);
    // 0.8203125 is exactly 105/128, so the exact comparison can hold for a value stored in 1/128
    // steps.
    EXPECT_EQ(first.fractional_cadence, 0.8203125);
    EXPECT_EQ(first.power, 258u);
    EXPECT_EQ(first.footpod_power, 243);
    EXPECT_EQ(first.form_power, 72);
    EXPECT_EQ(first.air_power, 5);
    ASSERT_TRUE(first.leg_spring_stiffness);
    // Stiffness is compared with a tolerance because it comes from a scaled developer value rather
    // than an exact binary fraction.
    EXPECT_NEAR(*first.leg_spring_stiffness, 10.8, 1e-5);
    EXPECT_EQ(first.temperature, 17);
    ASSERT_TRUE(first.altitude && first.vertical_oscillation && first.ground_contact_time &&
                first.stride_length && first.respiration_rate && first.latitude);
    EXPECT_NEAR(*first.altitude, 34.2, 1e-9);
    EXPECT_NEAR(*first.vertical_oscillation, 8.42, 1e-9);
    EXPECT_NEAR(*first.ground_contact_time, 247.1, 1e-9);
    EXPECT_NEAR(*first.stride_length, 1.1065, 1e-9);
    EXPECT_NEAR(*first.latitude, 52.5145, 1e-4);
    EXPECT_EQ(activity.records.back().distance, 11749.49);
    EXPECT_EQ(activity.records.back().footpod_power, 256);
}

TEST(FitFixtures, RideWithPowerAndCadence) {
    const auto activity = decode(load("ride_40min.fit"));
    ASSERT_EQ(activity.records.size(), 2401u);
    EXPECT_EQ(activity.utc_offset, -21600);
    EXPECT_EQ(activity.laps.size(), 4u);
    ASSERT_EQ(activity.sessions.size(), 1u);
    EXPECT_EQ(activity.sessions[0].sport, 2);
    EXPECT_EQ(activity.sessions[0].total_calories, 534u);
    const auto& last = activity.records.back();
    EXPECT_EQ(last.power, 140u);
    EXPECT_EQ(last.cadence, 93u);
    ASSERT_TRUE(last.altitude && last.speed);
    EXPECT_NEAR(*last.altitude, 1703.8, 1e-9);
    // The ride has no developer power fields, so footpod power stays empty.
    EXPECT_FALSE(last.footpod_power);
}

TEST(FitFixtures, WalkTakesItsTimeZoneFromDeviceSettings) {
    const auto activity = decode(load("walk_10min_tz.fit"));
    ASSERT_EQ(activity.records.size(), 601u);
    EXPECT_EQ(activity.utc_offset, 19800);
    EXPECT_EQ(activity.events.size(), 2u);
    EXPECT_EQ(activity.laps.size(), 1u);
    EXPECT_EQ(activity.records.back().footpod_power, 118); // known by manufacturer 95
}

} // namespace
