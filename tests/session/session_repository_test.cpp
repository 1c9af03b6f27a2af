#include "session/session_repository.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace vtc {
namespace {

namespace fs = std::filesystem;

const std::string kSha = "84d89877f0d4041efb6bf91a16f0248f2fd573e6af05c19f96bedb9f882f7882";

void write_file(const fs::path& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

SessionLoadResult loaded() {
    SessionLoadResult result;
    result.data = std::make_shared<const SessionData>();
    return result;
}

// A repository whose loaders count their calls and record what they were given.
struct CountingRepository {
    std::atomic<int> path_calls{0};
    std::atomic<int> bytes_calls{0};
    std::vector<std::string> paths;
    bool fail = false;
    SessionRepository repository{[this](const std::string& path) {
                                     ++path_calls;
                                     paths.push_back(path);
                                     return fail ? SessionLoadResult(4, "Bad FIT.") : loaded();
                                 },
                                 [this](std::shared_ptr<const std::vector<std::uint8_t>>) {
                                     ++bytes_calls;
                                     return loaded();
                                 }};
};

class SessionRepositoryTest : public ::testing::Test {
protected:
    test::TempDir dir;
    CountingRepository counting;
    SessionRepository& repository = counting.repository;
    fs::path file(const std::string& name) const { return dir.path() / name; }
};

TEST_F(SessionRepositoryTest, RefusalsBeforeAnyLoad) {
    fs::create_directory(file("folder"));
    const struct {
        std::string path;
        std::int32_t code;
        const char* message;
    } cases[] = {
        {"", 1, "FIT path is required."},
        {file("missing.fit").string(), 2, "FIT file is unavailable."},
        {(file("missing") / "x.fit").string(), 2, "FIT file is unavailable."},
        {file("folder").string(), 4, "FIT validation failed."},
        {std::string("a\0b", 3), 2, "FIT file is unavailable."},
    };
    for (const auto& c : cases) {
        const SessionLoadResult result = repository.load_path(c.path, false);
        EXPECT_EQ(result.code, c.code) << c.path;
        EXPECT_EQ(result.message, c.message) << c.path;
        EXPECT_EQ(result.data, nullptr);
        EXPECT_EQ(result.generation, 0u);
    }
    EXPECT_EQ(counting.path_calls, 0);
}

TEST_F(SessionRepositoryTest, VerifiedBytesRefusals) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(10, 1);
    const struct {
        std::string sha;
        std::shared_ptr<const std::vector<std::uint8_t>> bytes;
        std::int32_t code;
    } cases[] = {
        {std::string(64, 'A'), bytes, 1},
        {kSha.substr(1), bytes, 1},
        {kSha + "0", bytes, 1},
        {kSha, nullptr, 1},
        {kSha, std::make_shared<const std::vector<std::uint8_t>>(), 4},
        {kSha, std::make_shared<const std::vector<std::uint8_t>>(134217729), 4},
    };
    for (const auto& c : cases) {
        const SessionLoadResult result = repository.load_verified_bytes(c.sha, c.bytes);
        EXPECT_EQ(result.code, c.code) << c.sha;
        EXPECT_EQ(result.data, nullptr);
    }
    EXPECT_EQ(counting.bytes_calls, 0);

    const auto largest = std::make_shared<const std::vector<std::uint8_t>>(134217728);
    EXPECT_EQ(repository.load_verified_bytes(kSha, largest).code, 0);

    SessionRepository no_bytes([](const std::string&) { return loaded(); }, nullptr);
    const SessionLoadResult result = no_bytes.load_verified_bytes(kSha, bytes);
    EXPECT_EQ(result.code, 100);
    EXPECT_EQ(result.message, "FIT bytes loader is unavailable.");
}

TEST_F(SessionRepositoryTest, SharesAHeldSessionAndReloadsWhenNeeded) {
    const fs::path path = file("ride.fit");
    write_file(path, "v1");
    SessionLoadResult first = repository.load_path(path.string(), false);
    ASSERT_EQ(first.code, 0);
    EXPECT_EQ(first.generation, 1u);

    // A relative text and a link reach the same canonical key.
    const fs::path link = file("link.fit");
    fs::create_symlink(path, link);
    const SessionLoadResult via_link = repository.load_path(link.string(), false);
    const SessionLoadResult via_dots =
        repository.load_path((dir.path() / "." / "ride.fit").string(), false);
    EXPECT_EQ(via_link.data, first.data);
    EXPECT_EQ(via_dots.data, first.data);
    EXPECT_EQ(via_link.generation, 1u);
    EXPECT_EQ(counting.path_calls, 1);

    // Forced: a new load; the old session stays valid for its holder.
    const SessionLoadResult forced = repository.load_path(link.string(), true);
    EXPECT_NE(forced.data, first.data);
    EXPECT_EQ(forced.generation, 2u);
    EXPECT_EQ(counting.paths.back(), link.string());

    // Rewritten in place: same key, new identity.
    write_file(path, "version two");
    const SessionLoadResult rewritten = repository.load_path(path.string(), false);
    EXPECT_EQ(rewritten.generation, 3u);

    // Released by every holder: loaded again.
    const SessionLoadResult again = repository.load_path(path.string(), false);
    EXPECT_EQ(again.data, rewritten.data);
    EXPECT_EQ(counting.path_calls, 3);
}

TEST_F(SessionRepositoryTest, FailedReloadForgetsTheCachedSession) {
    const fs::path path = file("ride.fit");
    write_file(path, "v1");
    const SessionLoadResult first = repository.load_path(path.string(), false);
    ASSERT_EQ(first.code, 0);

    counting.fail = true;
    const SessionLoadResult failed = repository.load_path(path.string(), true);
    EXPECT_EQ(failed.code, 4);
    EXPECT_EQ(failed.message, "Bad FIT.");
    EXPECT_EQ(failed.generation, 2u);

    counting.fail = false;
    const SessionLoadResult reloaded = repository.load_path(path.string(), false);
    EXPECT_EQ(reloaded.code, 0);
    EXPECT_EQ(reloaded.generation, 3u);
    EXPECT_NE(reloaded.data, first.data);
    EXPECT_EQ(counting.path_calls, 3);
}

TEST_F(SessionRepositoryTest, ReleasedSessionLoadsAgain) {
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(10, 1);
    SessionLoadResult first = repository.load_verified_bytes(kSha, bytes);
    EXPECT_EQ(repository.load_verified_bytes(kSha, bytes).data, first.data);
    first = {};
    const SessionLoadResult second = repository.load_verified_bytes(kSha, bytes);
    EXPECT_EQ(second.generation, 2u);
    EXPECT_EQ(counting.bytes_calls, 2);
}

TEST(SessionRepository, LoaderFailuresNeverCountAsSuccess) {
    int calls = 0;
    SessionRepository repository(nullptr, nullptr);
    const auto throwing = [&calls]() -> SessionLoadResult {
        ++calls;
        throw std::runtime_error("boom");
    };
    const SessionLoadResult thrown = repository.load("k", "i", false, throwing);
    EXPECT_EQ(thrown.code, 100);
    EXPECT_EQ(thrown.message, "FIT could not be loaded.");
    EXPECT_EQ(thrown.generation, 1u);
    EXPECT_EQ(repository.load("k", "i", false, throwing).generation, 2u);
    EXPECT_EQ(calls, 2);

    const SessionLoadResult empty =
        repository.load("k", "i", false, [] { return SessionLoadResult(); });
    EXPECT_EQ(empty.code, 100);

    test::TempDir dir;
    write_file(dir.path() / "a.fit", "x");
    const SessionLoadResult no_loader =
        repository.load_path((dir.path() / "a.fit").string(), false);
    EXPECT_EQ(no_loader.code, 100);
    EXPECT_EQ(no_loader.message, "FIT could not be loaded.");
}

std::vector<VTCAltitudePointV2> pause_table() {
    // 100 s of riding, a 60 s pause, another 100 s.
    std::vector<VTCAltitudePointV2> rows(4);
    rows[0].wall_time = 0;
    rows[0].elapsed = 0;
    rows[1].wall_time = 100;
    rows[1].elapsed = 100;
    rows[2].wall_time = 160;
    rows[2].elapsed = 100;
    rows[3].wall_time = 260;
    rows[3].elapsed = 200;
    return rows;
}

TEST(Timeline, InterpolatesAcrossPauses) {
    const auto rows = pause_table();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double wall;
        double timeline;
    } cases[] = {{-5, 0},    {0, 0},     {50, 50},   {100, 100}, {130, 100}, {160, 100},
                 {200, 140}, {260, 200}, {999, 200}, {nan, 0},   {inf, 0}};
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(interpolate_timeline(rows, c.wall), c.timeline) << c.wall;
    }
    EXPECT_EQ(interpolate_timeline({}, -5), 0);
    EXPECT_EQ(interpolate_timeline({}, 7), 7);
    EXPECT_EQ(interpolate_timeline({}, nan), 0);
}

TEST(Timeline, MapsAWindow) {
    const auto rows = pause_table();
    const TimelineWindow mapped = map_timeline_window(rows, {true, 200, 200, 260});
    EXPECT_TRUE(mapped.valid);
    EXPECT_DOUBLE_EQ(mapped.now, 140);
    EXPECT_DOUBLE_EQ(mapped.elapsed, 140);
    EXPECT_DOUBLE_EQ(mapped.length, 200);

    const TimelineWindow invalid = map_timeline_window(rows, {false, 200, 200, 260});
    EXPECT_FALSE(invalid.valid);
    EXPECT_EQ(invalid.now, 0);
    EXPECT_EQ(invalid.elapsed, 0);
    EXPECT_EQ(invalid.length, 0);

    const TimelineWindow backwards = map_timeline_window(rows, {true, 150, 20, -100});
    EXPECT_EQ(backwards.length, 0);
    EXPECT_DOUBLE_EQ(backwards.now, 100);
}

} // namespace
} // namespace vtc
