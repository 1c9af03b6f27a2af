/*
 * Tests the helpers for the per-user folder: the opt-out marker, the installation id file, the
 * daily budget files, and day counting from ticks. Fixture tests work in a fresh temporary folder,
 * arrange files directly, then check both the returned value and the bytes left on disk. Damaged,
 * linked or locked files must be refused and left as found. A budget file holds a version line, a
 * day and a further number, each followed by a newline, e.g. "VTC-DIAGNOSTICS-1\n20000\n0\n".
 * Sending is allowed only on a later day than the one stored.
 */
#include "diagnostics/files.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using vtc::test::read_file;

// Written in binary mode so the bytes on disk are exactly `text`, with no newline translation.
void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A well-formed lower-case id, used as the candidate id and as file content.
constexpr const char* id = "0123abcd-4567-89ef-0123-456789abcdef";

class DiagnosticsFiles : public testing::Test {
protected:
    vtc::test::TempDir dir;
    fs::path folder = dir.path() / "Velotrace";
};

// Consent holds only when the folder is missing, or is a real folder with no
// `diagnostics-disabled` entry. Any entry of that name counts as opting out, even a directory or a
// dangling link. So does a folder that is itself a symlink or a file.
TEST_F(DiagnosticsFiles, ConsentIsTheAbsenceOfThePlainMarker) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> arrange;
        bool given;
    };
    const Case cases[] = {
        {"folder missing", [](const fs::path&) {}, true},
        {"folder without marker", [](const fs::path& f) { fs::create_directories(f); }, true},
        {"marker file",
         [](const fs::path& f) {
             fs::create_directories(f);
             write_text(f / "diagnostics-disabled", "");
         },
         false},
        {"marker directory",
         [](const fs::path& f) { fs::create_directories(f / "diagnostics-disabled"); }, false},
        {"marker is a dangling link",
         [](const fs::path& f) {
             fs::create_directories(f);
             fs::create_symlink(f / "nowhere", f / "diagnostics-disabled");
         },
         false},
        {"folder is a link to a plain folder",
         [](const fs::path& f) {
             fs::create_directories(f.parent_path() / "real");
             fs::create_directory_symlink(f.parent_path() / "real", f);
         },
         false},
        {"folder is a file", [](const fs::path& f) { write_text(f, "x"); }, false},
    };
    for (const auto& c : cases) {
        // Each case gets its own scratch folder, so one arrangement cannot affect the next.
        vtc::test::TempDir scratch;
        auto f = scratch.path() / "Velotrace";
        c.arrange(f);
        EXPECT_EQ(vtc::diagnostics_consent_given(f), c.given) << c.name;
    }
}

TEST_F(DiagnosticsFiles, WritingConsentCreatesAndRemovesTheMarker) {
    // Opting out creates the folder and an empty marker file; repeating it still succeeds. Opting
    // back in removes the marker, and does not fail when it is already gone.
    EXPECT_TRUE(vtc::write_diagnostics_consent(folder, false));
    EXPECT_TRUE(fs::is_regular_file(folder / "diagnostics-disabled"));
    EXPECT_EQ(fs::file_size(folder / "diagnostics-disabled"), 0u);
    EXPECT_TRUE(vtc::write_diagnostics_consent(folder, false)); // already there
    EXPECT_FALSE(vtc::diagnostics_consent_given(folder));
    EXPECT_TRUE(vtc::write_diagnostics_consent(folder, true));
    EXPECT_TRUE(vtc::write_diagnostics_consent(folder, true)); // missing is fine
    EXPECT_TRUE(vtc::diagnostics_consent_given(folder));

    // A file where the folder should be: opting out cannot be written.
    write_text(dir.path() / "blocked", "x");
    // Returns false because the folder path is a regular file.
    EXPECT_FALSE(vtc::write_diagnostics_consent(dir.path() / "blocked", false));
}

TEST_F(DiagnosticsFiles, InstallationIdIsCreatedOnceAndNeverRepaired) {
    const auto path = folder / "diagnostics-native-installation-id";
    // An invalid candidate is never stored: the result is "" and no file is created.
    EXPECT_EQ(vtc::read_installation_id(folder, "not-an-id"), "");
    EXPECT_FALSE(fs::exists(path));

    EXPECT_EQ(vtc::read_installation_id(folder, id), id);
    EXPECT_EQ(read_file(path), id);
    // The id file is created with owner read and write permissions only.
    EXPECT_EQ((fs::status(path).permissions() & fs::perms::all),
              fs::perms::owner_read | fs::perms::owner_write);
    // Once stored, the id wins over any later candidate.
    EXPECT_EQ(vtc::read_installation_id(folder, "ffffffff-ffff-4fff-bfff-ffffffffffff"), id);

    const std::string damaged[] = {
        std::string(id) + "\n",                 // 37 bytes
        "0123ABCD-4567-89EF-0123-456789ABCDEF", // upper case
        "0123abcd_4567_89ef_0123_456789abcdef", // wrong separators
        "",                                     // empty
    };
    // Each damaged content yields "" and stays byte for byte; the file is not rewritten with the
    // candidate.
    for (const auto& content : damaged) {
        write_text(path, content);
        EXPECT_EQ(vtc::read_installation_id(folder, id), "") << content;
        EXPECT_EQ(read_file(path), content);
    }
    fs::remove(path);
    // A symlink at the id path is refused, not followed, so its target is never created.
    fs::create_symlink(dir.path() / "elsewhere", path);
    EXPECT_EQ(vtc::read_installation_id(folder, id), "");
    EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

TEST(DiagnosticsBudget, ReadsTheBudgetFormat) {
    struct Case {
        const char* content;
        std::uint64_t today;
        bool allowed;
    };
    // Empty content is allowed. A stored day equal to today is refused, e.g. 20000 on day 20000,
    // while 20000 on day 20001 is allowed. A leading zero, a plus sign, a missing final newline,
    // an empty or extra line, or version 2 all refuse. A day past `UINT64_MAX` refuses, while
    // 18446744073709551614 is below `UINT64_MAX` and allowed.
    const Case cases[] = {
        {"", 1, true},
        {"VTC-DIAGNOSTICS-1\n20000\n0\n", 20001, true},
        {"VTC-DIAGNOSTICS-1\n20000\n0\n", 20000, false},
        {"VTC-DIAGNOSTICS-1\n0\n0\n", 1, true},
        {"VTC-DIAGNOSTICS-1\n020000\n0\n", 20001, false},
        {"VTC-DIAGNOSTICS-1\n20000\n0", 20001, false},
        {"VTC-DIAGNOSTICS-1\n20000\n\n", 20001, false},
        {"VTC-DIAGNOSTICS-1\n20000\n", 20001, false},
        {"VTC-DIAGNOSTICS-1\n", 20001, false},
        {"VTC-DIAGNOSTICS-2\n20000\n0\n", 20001, false},
        {"VTC-DIAGNOSTICS-1\n+20000\n0\n", 20001, false},
        {"VTC-DIAGNOSTICS-1\n20000\n0\n5\n", 20001, false},
        {"VTC-DIAGNOSTICS-1\n18446744073709551616\n0\n", UINT64_MAX, false},
        {"VTC-DIAGNOSTICS-1\n18446744073709551614\n7\n", UINT64_MAX, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vtc::read_budget_file(c.content, c.today), c.allowed)
            << c.content << " on " << c.today;
    }
}

TEST_F(DiagnosticsFiles, DailyBudgetIsSpentOncePerDayPerStream) {
    fs::create_directories(folder);
    const auto native = folder / "diagnostics-native-budget";
    write_text(native, "VTC-DIAGNOSTICS-1\n20000\n0\n");
    // With both flags false the native budget file is used. Success rewrites it with today's day,
    // 20001.
    EXPECT_TRUE(vtc::take_daily_budget(folder, 20001, 0, false, false));
    EXPECT_EQ(read_file(native), "VTC-DIAGNOSTICS-1\n20001\n0\n");
    // The day is already spent, and day 0 is refused as well.
    EXPECT_FALSE(vtc::take_daily_budget(folder, 20001, 0, false, false));
    EXPECT_FALSE(vtc::take_daily_budget(folder, 0, 0, false, false));

    // Each stream has its own file.
    EXPECT_TRUE(vtc::take_daily_budget(folder, 20001, 0, true, false));
    EXPECT_TRUE(vtc::take_daily_budget(folder, 20001, 0, true, true));
    EXPECT_EQ(read_file(folder / "diagnostics-manager-budget"), "VTC-DIAGNOSTICS-1\n20001\n0\n");
    EXPECT_EQ(read_file(folder / "diagnostics-manager-crash-budget"),
              "VTC-DIAGNOSTICS-1\n20001\n0\n");

    // A damaged file blocks its stream and is left as it is.
    write_text(native, "VTC-DIAGNOSTICS-1\n020000\n0\n");
    EXPECT_FALSE(vtc::take_daily_budget(folder, 30000, 0, false, false));
    EXPECT_EQ(read_file(native), "VTC-DIAGNOSTICS-1\n020000\n0\n");
    write_text(native, std::string(128, 'x'));
    EXPECT_FALSE(vtc::take_daily_budget(folder, 30000, 0, false, false));
    fs::remove(native);
    // A directory or a symlink at the budget path is refused. The link is not followed, so
    // "target" is never created.
    fs::create_directory(native);
    EXPECT_FALSE(vtc::take_daily_budget(folder, 30000, 0, false, false));
    fs::remove(native);
    fs::create_symlink(dir.path() / "target", native);
    EXPECT_FALSE(vtc::take_daily_budget(folder, 30000, 0, false, false));
    EXPECT_FALSE(fs::exists(dir.path() / "target"));
    fs::remove(native);

    // Opted out: nothing is spent.
    vtc::write_diagnostics_consent(folder, false);
    EXPECT_FALSE(vtc::take_daily_budget(folder, 30000, 0, false, false));
    EXPECT_FALSE(fs::exists(native));
}

TEST_F(DiagnosticsFiles, BudgetHeldByAnotherOpenerIsRefused) {
    fs::create_directories(folder);
    const auto native = folder / "diagnostics-native-budget";
    write_text(native, "");
    // flock locks belong to the open file description, so a second open in this process
    // conflicts just as another process's would.
    int fd = ::open(native.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // The helper's own lock attempt is refused while this descriptor holds the exclusive lock.
    // Once the descriptor is closed, the same call succeeds.
    EXPECT_FALSE(vtc::take_daily_budget(folder, 20001, 0, false, false));
    ::close(fd);
    EXPECT_TRUE(vtc::take_daily_budget(folder, 20001, 0, false, false));
}

TEST(DiagnosticsDay, CountsUtcDaysFromTicks) {
    EXPECT_EQ(vtc::day_from_ticks(0), 0u);
    EXPECT_EQ(vtc::day_from_ticks(9999999), 0u);  // below one second: no valid day
    EXPECT_EQ(vtc::day_from_ticks(10000000), 0u); // 1970-01-01 itself
    // One day is 864000000000 ticks: 86400 seconds at 10,000,000 ticks per second.
    EXPECT_EQ(vtc::day_from_ticks(864000000000), 1u);
    // The last tick of day 20000, one before 864000000000 × 20001, still counts as day 20000.
    EXPECT_EQ(vtc::day_from_ticks(864000000000 * 20001 - 1), 20000u);
    const auto now = static_cast<std::uint64_t>(std::time(nullptr)) / 86400;
    // `current_day` must agree with the system clock's `time(nullptr) / 86400`, within one day.
    EXPECT_NEAR(static_cast<double>(vtc::current_day()), static_cast<double>(now), 1.0);
}

} // namespace
