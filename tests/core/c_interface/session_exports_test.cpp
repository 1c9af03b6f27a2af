// Sessions built from FIT files and bytes through the exported functions.
#include "core/c_interface/records.h"
#include "tests/core/core_test_util.h"
#include "tests/core/fit_activity_builder.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <sys/stat.h>

namespace vtc::test {
namespace {

// A whole-second timestamp on the FIT clock; each record in these tests is placed at an offset
// from it.
constexpr uint32_t kStart = 1000000000; // FIT time
// kStart on the Unix clock, which is what sample clock_time reports, e.g. elapsed 99 with no pause
// gives kUnix + 99.
constexpr double kUnix = kStart + 631065600.0;

// The error out-parameter is optional, and a null result converts to a false Session, so tests can
// write ASSERT_TRUE on the returned value.
Session from_bytes(const std::vector<uint8_t>& bytes, VTCError* error = nullptr) {
    return Session(vtc_session_create_from_bytes_v1(bytes.data(), bytes.size(), error));
}

// One record a second from kStart over [from, to), moving at 3 m/s with a heart rate.
void add_run(ActivityPlan& a, int from, int to) {
    // Offsets count from kStart, so distance equals 3 times the offset and elapsed seconds equal
    // the offset while the timer runs, e.g. offset 50 gives 150 m.
    for (int i = from; i < to; ++i) {
        RecordPlan r;
        r.time = kStart + i;
        r.distance = 3.0 * i;
        r.speed = 3.0;
        r.heart_rate = 140;
        a.records.push_back(r);
    }
}

TEST(SessionFromFit, TimerPauseHoldsTheTimeline) {
    ActivityPlan a;
    add_run(a, 0, 171);
    // In each event the third value 0 starts the timer and 1 stops it: it runs 0–100, pauses until
    // 160, then runs to the last record at 170, giving 100 + 10 = 110 timer seconds over 170 wall
    // seconds.
    a.events = {{kStart, 0, 0}, {kStart + 100, 0, 1}, {kStart + 160, 0, 0}};
    VTCError error{};
    const Session s = from_bytes(a.bytes(), &error);
    ASSERT_TRUE(s) << error.message;
    EXPECT_EQ(vtc_session_duration_v1(s.get()), 110.0);
    EXPECT_EQ(vtc_session_wall_duration_v1(s.get()), 170.0);
    // Timer time maps to clock time across the pause: elapsed 99 is still before it, elapsed 105
    // lands 5 s after the resume at 160, and elapsed 100.5 already lands past the resume, so the
    // paused minute owns no timer time.
    EXPECT_DOUBLE_EQ(sample_v2(s, 99).clock_time, kUnix + 99);
    EXPECT_DOUBLE_EQ(sample_v2(s, 105).clock_time, kUnix + 165);
    EXPECT_DOUBLE_EQ(sample_v2(s, 100.5).clock_time, kUnix + 160.5);

    VTCSeriesSample after{};
    // resume_count counts resumes already passed at the sampled timer time, so 105 sees the one at
    // 160 and 50 sees none.
    ASSERT_TRUE(vtc_series_sample_v1(s.get(), 105, &after));
    EXPECT_EQ(after.resume_count, 1u);
    VTCSeriesSample before{};
    ASSERT_TRUE(vtc_series_sample_v1(s.get(), 50, &before));
    EXPECT_EQ(before.resume_count, 0u);

    const uint64_t rows = vtc_session_altitude_point_count_v1(s.get());
    std::vector<VTCAltitudePointV2> table(rows);
    uint64_t count = 0;
    // The table is sized from the reported point count, and count receives the number of rows
    // written.
    ASSERT_TRUE(vtc_session_copy_altitude_points_v2(s.get(), table.data(), rows, &count, nullptr));
    bool flat = false;
    // The pause must appear as two neighbouring points that share elapsed 100 but whose wall_time
    // differs by the full 60 s pause.
    for (size_t i = 1; i < table.size(); ++i) {
        flat = flat || (table[i].elapsed == 100.0 && table[i - 1].elapsed == 100.0 &&
                        table[i].wall_time - table[i - 1].wall_time == 60.0);
    }
    EXPECT_TRUE(flat);
}

TEST(SessionFromFit, TimerStoppedBeforeTheRecordingEnds) {
    ActivityPlan a;
    add_run(a, 0, 101);
    // After the timer stops at 100, records keep arriving with only a heart rate until offset 159.
    for (int i = 101; i < 160; ++i) {
        RecordPlan r;
        r.time = kStart + i;
        r.heart_rate = 120;
        a.records.push_back(r);
    }
    a.events = {{kStart, 0, 0}, {kStart + 100, 0, 1}};
    const Session s = from_bytes(a.bytes());
    ASSERT_TRUE(s);
    EXPECT_EQ(vtc_session_duration_v1(s.get()), 100.0);
    // Timer time ends at the stop event while wall time follows the records to 159, so the two
    // differ by about 59 s.
    EXPECT_NEAR(vtc_session_wall_duration_v1(s.get()) - vtc_session_duration_v1(s.get()), 59.0,
                1.0);
}

TEST(SessionFromFit, RecordsWithoutTimestampsAreOneSecondApart) {
    ActivityPlan a;
    // These records leave time unset, so the session must place them itself.
    for (int i = 0; i < 3; ++i) {
        RecordPlan r;
        r.heart_rate = 100 + i;
        a.records.push_back(r);
    }
    const Session s = from_bytes(a.bytes());
    ASSERT_TRUE(s);
    ASSERT_EQ(vtc_series_sample_count_v1(s.get()), 3u);
    // Without timestamps, record i sits at i seconds, so the third record is at 2.0.
    EXPECT_EQ(stored_sample(s, 2).time, 2.0);
    // No clock time is marked, and the activity start is unavailable because nothing ties the
    // samples to a real clock.
    EXPECT_EQ(sample_v2(s, 1).fields & (1u << VTC_FIELD_CLOCK_TIME), 0u);
    double start = 0;
    EXPECT_FALSE(vtc_series_activity_start_v1(s.get(), &start));
}

TEST(SessionFromFit, LapCaloriesAndTheSessionEnd) {
    ActivityPlan a;
    add_run(a, 0, 101);
    // The last value of each lap is its calories: 100 over the first lap and 150 over the second,
    // so the cumulative total is 100 at 50 s and 250 at 100 s.
    a.events = {{kStart, 0, 0}};
    a.laps = {{kStart + 50, kStart, 50, 50, 150, 100},
              {kStart + 100, kStart + 50, 50, 50, 150, 150}};
    // The session runs to 120 s with distance 360 while records stop at 100 s, so a synthetic
    // final sample at 120 s carries the session distance.
    a.sessions = {{kStart + 120, kStart, 1, 120, 120, 360, 400}};
    VTCError error{};
    const Session s = from_bytes(a.bytes(), &error);
    ASSERT_TRUE(s) << error.message;
    EXPECT_DOUBLE_EQ(sample_v2(s, 50).calories, 100.0);
    EXPECT_DOUBLE_EQ(sample_v2(s, 100).calories, 250.0);
    const uint64_t n = vtc_series_sample_count_v1(s.get());
    const VTCSeriesSample last = stored_sample(s, n - 1);
    EXPECT_EQ(last.time, 120.0);
    EXPECT_TRUE(last.extra_flags & VTC_EXTRA_SYNTHETIC);
    EXPECT_DOUBLE_EQ(last.distance, 360.0);
}

TEST(SessionFromFit, SessionCaloriesSpreadOverLapsWithout) {
    ActivityPlan a;
    add_run(a, 0, 301);
    a.events = {{kStart, 0, 0}};
    // Neither lap has calories, so the session's 300 is spread over them; at this constant pace
    // that works out to one per second, e.g. 50 at 50 s and 200 at 200 s.
    a.laps = {{kStart + 100, kStart, 100, 100, {}, {}},
              {kStart + 300, kStart + 100, 200, 200, {}, {}}};
    a.sessions = {{kStart + 300, kStart, 1, 300, 300, {}, 300}};
    const Session s = from_bytes(a.bytes());
    ASSERT_TRUE(s);
    EXPECT_DOUBLE_EQ(sample_v2(s, 50).calories, 50.0);
    EXPECT_DOUBLE_EQ(sample_v2(s, 200).calories, 200.0);
    EXPECT_DOUBLE_EQ(sample_v2(s, 300).calories, 300.0);
}

TEST(SessionFromFit, LateFirstTimerStartIsRepaired) {
    ActivityPlan a;
    add_run(a, 0, 900);
    // The only timer start comes 600 s after recording began, yet the session reports 899 s from
    // kStart; the duration follows the session, not the late start.
    a.events = {{kStart + 600, 0, 0}};
    a.sessions = {{kStart + 899, kStart, 1, 899, 899, {}, {}}};
    const Session s = from_bytes(a.bytes());
    ASSERT_TRUE(s);
    EXPECT_EQ(vtc_session_duration_v1(s.get()), 899.0);
}

TEST(SessionFromFit, WholeMetreAltitudeIsSmoothedForOneMaker) {
    for (const int maker : {294, 1}) {
        ActivityPlan a;
        add_run(a, 0, 20);
        for (size_t i = 0; i < a.records.size(); ++i) {
            // Integer division makes the altitude climb one whole metre every three records: 100,
            // 100, 100, 101, ...
            a.records[i].altitude = 100.0 + static_cast<double>(i / 3);
        }
        a.manufacturer = maker;
        const Session s = from_bytes(a.bytes());
        ASSERT_TRUE(s);
        // The flag is read at record 5; only maker 294 is expected to set it, and the other maker
        // must leave it clear.
        const bool smoothed = stored_sample(s, 5).extra_flags & VTC_EXTRA_UNSMOOTHED_ALTITUDE;
        EXPECT_EQ(smoothed, maker == 294);
    }
}

TEST(SessionFromFit, UtcOffsetFromTheActivityMessage) {
    ActivityPlan a;
    add_run(a, 0, 5);
    // 7200 s is a two-hour local offset, read back unchanged.
    a.local_offset = 7200;
    const Session s = from_bytes(a.bytes());
    ASSERT_TRUE(s);
    int32_t offset = 0;
    EXPECT_TRUE(vtc_session_file_utc_offset_v1(s.get(), &offset));
    EXPECT_EQ(offset, 7200);
    // Parsing the same bytes a second time must yield an equal series.
    const Session twin = from_bytes(a.bytes());
    EXPECT_TRUE(vtc_series_equal_v1(s.get(), twin.get()));
}

TEST(SessionFromBytes, RefusesMissingEmptyAndOversizedInput) {
    VTCError error{};
    const uint8_t one = 0;
    struct Case {
        const uint8_t* data;
        uint64_t size;
        int code;
        const char* message;
    };
    // Size checks must not read the data: the third case points at a single byte but claims just
    // over 128 MiB, 134217729 bytes, which is rejected as too large from the length alone. The
    // last case is a one-byte buffer, which fails validation.
    const Case cases[] = {
        {nullptr, 10, 1, "FIT bytes are required."},
        {&one, 0, 1, "FIT bytes are required."},
        {&one, 134217729, 4, "FIT file exceeds the size limit."},
        {&one, 1, 4, "FIT validation failed."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vtc_session_create_from_bytes_v1(c.data, c.size, &error), nullptr);
        EXPECT_EQ(error.code, c.code) << c.message;
        EXPECT_STREQ(error.message, c.message);
        // Every failure fills the error struct, whose size field reports 268 bytes.
        EXPECT_EQ(error.size, 268u);
    }
    // These bytes are refused with code 6, which is separate from the validation code 4.
    const std::vector<uint8_t> empty{0x0c, 0x10, 0x34, 0x08, 0,   0,    0,
                                     0,    '.',  'F',  'I',  'T', 0xbc, 0xa8};
    EXPECT_FALSE(from_bytes(empty, &error));
    EXPECT_EQ(error.code, 6);
}

class FileExports : public ::testing::Test {
protected:
    // The ofstream is a temporary that closes at the end of the statement, so the file is fully
    // written before the path is returned.
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = (dir_.path() / name).string();
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path;
    }
    // Twenty one-second records with no events, laps or sessions.
    std::vector<uint8_t> activity() const {
        ActivityPlan a;
        add_run(a, 0, 20);
        return a.bytes();
    }
    TempDir dir_;
};

TEST_F(FileExports, SessionCreateStatuses) {
    const std::string good = write("run.fit", activity());
    const std::string fifo = (dir_.path() / "pipe.fit").string();
    // mkfifo makes a named pipe, which exists on disk but is not a regular file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir_.path().string();
    const std::string missing = folder + "/missing.fit";
    const std::string huge = write("huge.fit", {});
    // resize_file pads the file to one byte over the 128 MiB limit, so the size check fails
    // without writing real data.
    std::filesystem::resize_file(huge, 134217729);
    struct Case {
        const char* path;
        int code;
        const char* message;
    };
    // Codes seen here: 1 for a missing argument, 2 for a path that does not exist, 4 for wrong
    // input kind or size, and 100 for a path containing a 0xff byte.
    const Case cases[] = {
        {"", 1, "FIT path is required."},
        {nullptr, 1, "FIT path is required."},
        {folder.c_str(), 4, "FIT input must be a regular file."},
        {fifo.c_str(), 4, "FIT input must be a regular file."},
        {missing.c_str(), 2, "FIT file is unavailable."},
        {"bad\xff.fit", 100, "FIT could not be loaded."},
        {huge.c_str(), 4, "FIT file exceeds the size limit."},
    };
    VTCError error{};
    for (const Case& c : cases) {
        EXPECT_EQ(vtc_session_create_v1(c.path, &error), nullptr);
        EXPECT_EQ(error.code, c.code) << (c.path ? c.path : "null");
        EXPECT_STREQ(error.message, c.message);
    }
    const Session s(vtc_session_create_v1(good.c_str(), &error));
    EXPECT_TRUE(s) << error.message;
    // A successful create also leaves code 0 in the error struct the failed cases already used.
    EXPECT_EQ(error.code, 0);

    VTCParseDiagnostics d{};
    EXPECT_FALSE(vtc_core_parse_file_v1(huge.c_str(), nullptr, &d));
    // The diagnostics report kind 2 for a size failure, with the limit in expected and the actual
    // file size in actual.
    EXPECT_EQ(d.fit_error_kind, 2);
    EXPECT_EQ(d.expected, 134217728u);
    EXPECT_EQ(d.actual, 134217729u);
}

TEST_F(FileExports, CoreParseDiagnostics) {
    std::vector<uint8_t> corrupt = activity();
    // XOR with 0x5A changes the final byte, which in FIT is part of the file checksum, so only
    // checksum validation should fail.
    corrupt[corrupt.size() - 1] ^= 0x5A;
    const std::string good = write("run.fit", activity());
    const std::string bad = write("bad.fit", corrupt);
    const std::string folder = dir_.path().string();
    // In each limit set the first value 0 turns off checksum checks, the second caps input bytes,
    // and the third is the limit that the timeline test below reports when exceeded; a third value
    // of 0 is refused as invalid.
    const VTCParseLimits no_crc{0, 134217728, 250000};
    const VTCParseLimits no_messages{1, 134217728, 0};
    const VTCParseLimits unlimited{1, std::numeric_limits<uint64_t>::max(), 250000};
    const VTCParseLimits tiny{1, 100, 250000};
    struct Case {
        const char* path;
        const VTCParseLimits* limits;
        int code;
        int kind;
    };
    // A null limits pointer uses defaults: the folder fails as not a regular file (kind 3), and
    // the bad file fails its checksum (kind 8) unless no_crc is given. A 100-byte cap fails with
    // the same size kind 2 as the huge file.
    const Case cases[] = {
        {folder.c_str(), nullptr, 4, 3},
        {good.c_str(), &no_messages, 1, 0},
        {bad.c_str(), nullptr, 5, 8},
        {bad.c_str(), &no_crc, 0, 0},
        {good.c_str(), &unlimited, 0, 0},
        {good.c_str(), &tiny, 4, 2},
        {"", nullptr, 1, 0},
    };
    for (const Case& c : cases) {
        VTCParseDiagnostics d{};
        const Session s(vtc_core_parse_file_v1(c.path, c.limits, &d));
        EXPECT_EQ(static_cast<bool>(s), c.code == 0) << c.path;
        EXPECT_EQ(d.error.code, c.code) << c.path << " " << d.error.message;
        EXPECT_EQ(d.fit_error_kind, c.kind) << c.path;
        // Version and size are filled on success as well as on failure.
        EXPECT_EQ(d.error.version, 1u);
        EXPECT_EQ(d.error.size, 268u);
    }
    VTCParseDiagnostics d{};
    EXPECT_FALSE(vtc_core_parse_bytes_v1(corrupt.data(), corrupt.size(), nullptr, &d));
    EXPECT_EQ(d.error.code, 5);
    EXPECT_STREQ(d.error.message, "FIT checksum validation failed.");
    const Session loaded(vtc_core_parse_bytes_v1(corrupt.data(), corrupt.size(), &no_crc, &d));
    EXPECT_TRUE(loaded);
    // Diagnostics are optional; null bytes with no diagnostics just return null.
    EXPECT_FALSE(vtc_core_parse_bytes_v1(nullptr, 0, nullptr, nullptr));
}

TEST_F(FileExports, CoreParseTimelineLimitReportsTheLimit) {
    ActivityPlan a;
    add_run(a, 0, 2);
    // The second record is 300000 s after the first, which exceeds the default timeline limit of
    // 250000.
    a.records.back().time = kStart + 300000;
    VTCParseDiagnostics d{};
    const std::vector<uint8_t> bytes = a.bytes();
    EXPECT_FALSE(vtc_core_parse_bytes_v1(bytes.data(), bytes.size(), nullptr, &d));
    EXPECT_EQ(d.error.code, 4);
    EXPECT_EQ(d.fit_error_kind, 12);
    EXPECT_EQ(d.expected, 250000u);
}

TEST(AccessErrors, MapToStatusCodes) {
    // These mappings match the file-open statuses above: permission errors give 3, missing paths
    // give 2, and any other error gives 100.
    EXPECT_EQ(vtc::status_from_error_code(std::make_error_code(std::errc::permission_denied)), 3);
    EXPECT_EQ(vtc::status_from_error_code(std::make_error_code(std::errc::operation_not_permitted)),
              3);
    EXPECT_EQ(vtc::status_from_error_code(std::make_error_code(std::errc::not_a_directory)), 2);
    EXPECT_EQ(vtc::status_from_error_code(std::error_code(ENOENT, std::system_category())), 2);
    EXPECT_EQ(vtc::status_from_error_code(std::make_error_code(std::errc::io_error)), 100);
    // EACCES is built in the system category, so the check must match it there as well as through
    // errc.
    EXPECT_TRUE(vtc::is_access_denied(std::error_code(EACCES, std::system_category())));
}

} // namespace
} // namespace vtc::test
