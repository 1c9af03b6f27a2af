// The session store over the real telemetry core.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "session/chunk_list.h"
#include "session/project_data_store.h"
#include "session/session_data.h"
#include "session/session_repository.h"
#include "tests/core/fit_activity_builder.h"
#include "tests/support/temp_dir.h"

namespace vtc {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kStart = 1000000000; // FIT time
constexpr double kUnix = kStart + 631065600.0;

// A ride north-east at 3 m/s, climbing, with the timer stopped from 100 s to 160 s.
std::vector<std::uint8_t> ride(bool with_positions = true) {
    test::ActivitySpec activity;
    for (int i = 0; i < 171; ++i) {
        test::RecordSpec record;
        record.time = kStart + static_cast<std::uint32_t>(i);
        if (with_positions) {
            record.latitude = 52.5 + 0.0001 * i;
            record.longitude = 13.4 + 0.0002 * i;
        }
        record.distance = 3.0 * i;
        record.speed = 3.0;
        record.altitude = 30.0 + 0.1 * i;
        record.heart_rate = 140;
        activity.records.push_back(record);
    }
    activity.events = {{kStart, 0, 0}, {kStart + 100, 0, 1}, {kStart + 160, 0, 0}};
    return activity.bytes();
}

void write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

VTCSampleV6 sample(const SessionData& data, double time) {
    VTCSampleV6 out{};
    VTCError error{};
    EXPECT_TRUE(vtc_session_sample_v6(data.session.get(), time, &out, &error)) << error.message;
    return out;
}

TEST(SessionData, NullHandleCarriesTheCoreError) {
    VTCError none{};
    const SessionLoadResult unknown = build_session_data(nullptr, none, nullptr);
    EXPECT_EQ(unknown.code, 100);
    EXPECT_EQ(unknown.message, "FIT could not be loaded.");
    VTCError refused{};
    refused.code = 4;
    std::snprintf(refused.message, sizeof(refused.message), "%s", "FIT header is invalid.");
    const SessionLoadResult result = build_session_data(nullptr, refused, nullptr);
    EXPECT_EQ(result.code, 4);
    EXPECT_EQ(result.message, "FIT header is invalid.");
    EXPECT_EQ(result.data, nullptr);
}

TEST(SessionData, PreparedFromARide) {
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(ride());
    const SessionLoadResult result = SessionRepository::instance().load_verified_bytes(
        sha256_hex(bytes->data(), bytes->size()), bytes);
    ASSERT_EQ(result.code, 0) << result.message;
    const SessionData& data = *result.data;
    EXPECT_EQ(data.fit_bytes, bytes);
    EXPECT_EQ(data.duration, 110.0);
    EXPECT_EQ(data.wall_duration, 170.0);
    ASSERT_TRUE(data.start_clock_time.has_value());
    EXPECT_DOUBLE_EQ(*data.start_clock_time, kUnix);
    ASSERT_TRUE(data.total_distance.has_value());
    EXPECT_NEAR(*data.total_distance, 510.0, 1.0);

    ASSERT_GE(data.route.points.size(), 2u);
    EXPECT_DOUBLE_EQ(std::max(data.route.width, data.route.height), 1.0);
    EXPECT_LT(data.route.points.front().y, data.route.points.back().y);
    ASSERT_TRUE(data.first_position.has_value());
    EXPECT_NEAR(data.first_position->latitude, 52.5, 1e-6);
    EXPECT_NEAR(data.first_position->longitude, 13.4, 1e-6);
    EXPECT_DOUBLE_EQ(data.first_position->clock_time, kUnix);

    ASSERT_GE(data.altitude_series.points.size(), 2u);
    EXPECT_GE(data.altitude_series.distance_span, 500.0);
    EXPECT_LT(data.altitude_series.min_altitude, data.altitude_series.max_altitude);

    // Wall time inside the pause maps to the moment the timer stopped.
    const TimelineWindow mapped =
        map_timeline_window(data.altitude_points, {true, 130.0, 130.0, 170.0});
    EXPECT_TRUE(mapped.valid);
    EXPECT_NEAR(mapped.now, 100.0, 1e-9);
    EXPECT_NEAR(mapped.length, 110.0, 1e-9);
    EXPECT_NEAR(map_timeline_window(data.altitude_points, {true, 165.0, 165.0, 170.0}).now, 105.0,
                1e-9);
}

TEST(SessionData, RideWithoutPositions) {
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(ride(false));
    const SessionLoadResult result = SessionRepository::instance().load_verified_bytes(
        sha256_hex(bytes->data(), bytes->size()), bytes);
    ASSERT_EQ(result.code, 0) << result.message;
    EXPECT_TRUE(result.data->route.points.empty());
    EXPECT_FALSE(result.data->first_position.has_value());
    EXPECT_FALSE(result.data->altitude_series.points.empty());
}

TEST(SessionRepositoryOverCore, PathLoadsShareAndRefuse) {
    test::TempDir dir;
    const fs::path path = dir.path() / "ride.fit";
    write_file(path, ride());
    SessionRepository& repository = SessionRepository::instance();
    const SessionLoadResult first = repository.load_path(path.string(), false);
    ASSERT_EQ(first.code, 0) << first.message;
    EXPECT_EQ(first.data->fit_bytes, nullptr);
    EXPECT_EQ(repository.load_path(path.string(), false).data, first.data);

    const fs::path broken = dir.path() / "broken.fit";
    write_file(broken, std::vector<std::uint8_t>(64, 0x42));
    const SessionLoadResult refused = repository.load_path(broken.string(), false);
    EXPECT_EQ(refused.data, nullptr);
    EXPECT_NE(refused.code, 0);
    EXPECT_FALSE(refused.message.empty());
}

TEST(ProjectDataStoreOverCore, SessionComesBackFromTheProject) {
    test::TempDir dir;
    const fs::path path = dir.path() / "ride.fit";
    write_file(path, ride());
    std::map<std::string, std::string> params;
    const auto reader = [&params](const std::string& name) {
        const auto found = params.find(name);
        return found == params.end() ? std::string() : found->second;
    };
    const auto writer = [&params](const std::string& name, const std::string& value) {
        params[name] = value;
    };
    auto weather = std::make_shared<const std::vector<WeatherRecord>>(
        std::vector<WeatherRecord>{{kUnix, 14, 70, "Clouds"}, {kUnix + 3600, 15, 65, "Rain"}});

    VTCSampleV6 before{};
    {
        ProjectDataStore store(reader, writer);
        const SessionLoadResult loaded = store.load_fit(path.string(), false);
        ASSERT_EQ(loaded.code, 0) << loaded.message;
        before = sample(*loaded.data, 42.5);
        store.save_weather(weather);
        EXPECT_EQ(store.status, "");
    }
    fs::remove(path);
    SessionRepository::instance().clear();

    ProjectDataStore reopened(reader, writer);
    const SessionLoadResult restored = reopened.load_fit(path.string(), false);
    ASSERT_EQ(restored.code, 0) << restored.message;
    const VTCSampleV6 after = sample(*restored.data, 42.5);
    EXPECT_EQ(after.fields, before.fields);
    EXPECT_EQ(after.distance, before.distance);
    EXPECT_EQ(after.heart_rate, before.heart_rate);
    EXPECT_EQ(after.clock_time, before.clock_time);
    ASSERT_NE(reopened.weather, nullptr);
    EXPECT_EQ(reopened.weather->back().condition, "Rain");
}

} // namespace
} // namespace vtc
