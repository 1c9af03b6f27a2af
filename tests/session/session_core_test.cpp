// The session store over the real telemetry core.
#include <gtest/gtest.h>

#include <cmath>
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
#include "tests/support/fit_writer.h"
#include "tests/support/temp_dir.h"

namespace vtc {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kStart = 1000000000; // FIT time
constexpr double kUnix = kStart + 631065600.0;

// FIT bytes of a ride north-east at 3 m/s, climbing, with the timer stopped
// from 100 s to 160 s: one definition and message per record and event.
class RideWriter {
public:
    std::vector<std::uint8_t> bytes(bool with_positions) {
        define(0, 21, {{253, 4, 0x86}, {0, 1, 0x00}, {1, 1, 0x00}});
        event(0, 0);
        define(1, 20,
               {{253, 4, 0x86},
                {0, 4, 0x85},
                {1, 4, 0x85},
                {5, 4, 0x86},
                {2, 2, 0x84},
                {6, 2, 0x84},
                {3, 1, 0x02}});
        for (std::uint32_t i = 0; i < 171; ++i) {
            if (i == 100) {
                event(100, 1);
            } else if (i == 160) {
                event(160, 0);
            }
            if (i > 100 && i < 160) {
                continue;
            }
            data_.push_back(1);
            put(kStart + i, 4);
            const double latitude = 52.5 + 0.0001 * i;
            const double longitude = 13.4 + 0.0002 * i;
            put(with_positions ? semicircles(latitude) : 0x7FFFFFFFu, 4);
            put(with_positions ? semicircles(longitude) : 0x7FFFFFFFu, 4);
            put(300u * i, 4);                                               // cm
            put(static_cast<std::uint32_t>((30.0 + 0.1 * i + 500) * 5), 2); // altitude
            put(3000, 2);                                                   // mm/s
            put(140, 1);
        }
        std::vector<std::uint8_t> file = {14, 0x20, 0x54, 0x08};
        const auto size = static_cast<std::uint32_t>(data_.size());
        for (int k = 0; k < 4; ++k) {
            file.push_back(static_cast<std::uint8_t>(size >> (8 * k)));
        }
        file.insert(file.end(), {'.', 'F', 'I', 'T'});
        const std::uint16_t header_crc = test::fit_crc16(file.data(), file.size());
        file.push_back(static_cast<std::uint8_t>(header_crc));
        file.push_back(static_cast<std::uint8_t>(header_crc >> 8));
        file.insert(file.end(), data_.begin(), data_.end());
        const std::uint16_t crc = test::fit_crc16(file.data(), file.size());
        file.push_back(static_cast<std::uint8_t>(crc));
        file.push_back(static_cast<std::uint8_t>(crc >> 8));
        return file;
    }

private:
    struct Field {
        std::uint8_t number, size, type;
    };
    static std::uint32_t semicircles(double degrees) {
        return static_cast<std::uint32_t>(
            static_cast<std::int32_t>(std::llround(degrees * 2147483648.0 / 180.0)));
    }
    void put(std::uint64_t value, int size) {
        for (int k = 0; k < size; ++k) {
            data_.push_back(static_cast<std::uint8_t>(value >> (8 * k)));
        }
    }
    void define(std::uint8_t local, std::uint16_t global, const std::vector<Field>& fields) {
        data_.insert(data_.end(), {static_cast<std::uint8_t>(0x40 | local), 0, 0});
        put(global, 2);
        data_.push_back(static_cast<std::uint8_t>(fields.size()));
        for (const Field& f : fields) {
            data_.insert(data_.end(), {f.number, f.size, f.type});
        }
    }
    void event(std::uint32_t at, std::uint8_t type) {
        data_.push_back(0);
        put(kStart + at, 4);
        data_.push_back(0); // timer
        data_.push_back(type);
    }
    std::vector<std::uint8_t> data_;
};

std::vector<std::uint8_t> ride(bool with_positions = true) {
    return RideWriter().bytes(with_positions);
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

// A ride is an activity whose samples mostly belong to cycling sessions (sport 2 or 21): a
// multisport file by the time its bike legs take. Half is not most.
TEST(SessionData, ARideIsMostlyCycling) {
    struct Leg {
        int sport;
        int seconds;
    };
    struct Case {
        const char* what;
        std::vector<Leg> legs;
        bool ride;
    };
    const Case cases[] = {
        {"road ride", {{2, 300}}, true},
        {"e-bike ride", {{21, 300}}, true},
        {"run", {{1, 300}}, false},
        {"run, then a longer ride", {{1, 100}, {2, 200}}, true},
        {"triathlon with a short bike leg", {{5, 100}, {2, 80}, {1, 120}}, false},
        {"half a run, half a ride", {{1, 150}, {2, 150}}, false},
        {"a second more on the bike", {{1, 149}, {2, 151}}, true},
    };
    for (const Case& c : cases) {
        test::ActivityPlan a;
        std::uint32_t at = 0;
        for (const Leg& leg : c.legs) {
            for (int t = 0; t < leg.seconds; ++t) {
                test::RecordPlan r;
                r.time = kStart + at + static_cast<std::uint32_t>(t);
                r.distance = 3.0 * (at + t);
                r.speed = 3.0;
                r.heart_rate = 140;
                a.records.push_back(r);
            }
            const auto seconds = static_cast<double>(leg.seconds - 1);
            a.sessions.push_back({kStart + at + static_cast<std::uint32_t>(leg.seconds - 1),
                                  kStart + at,
                                  leg.sport,
                                  seconds,
                                  seconds,
                                  3.0 * seconds,
                                  {}});
            at += static_cast<std::uint32_t>(leg.seconds);
        }
        a.events = {{kStart, 0, 0}};
        const std::vector<std::uint8_t> bytes = a.bytes();
        VTCError error{};
        VTCTelemetrySession* handle =
            vtc_session_create_from_bytes_v1(bytes.data(), bytes.size(), &error);
        ASSERT_NE(handle, nullptr) << c.what << ": " << error.message;
        const SessionLoadResult result = build_session_data(handle, error, nullptr);
        ASSERT_NE(result.data, nullptr) << c.what;
        EXPECT_EQ(result.data->ride, c.ride) << c.what;
    }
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
