// The import window's conversions: days, list cells, provider texts and failure texts.

#include "companion/import/format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>

namespace vtc {
namespace {

// day_number counts days with 1970-01-01 as day 0, so 2024-03-01 is 19783 and the day before,
// 19782, is 29 February of the leap year 2024.
TEST(ImportFormat, CalendarDays) {
    EXPECT_EQ(day_number(1970, 1, 1), 0);
    EXPECT_EQ(day_number(2024, 3, 1), 19783);
    EXPECT_EQ(day_number(9999, 12, 31), 2932896);
    // format_yyyymmdd covers only days 0 (1970-01-01) to 2932896 (9999-12-31): one day past either
    // end yields an empty string, not a date.
    for (const auto& [day, text] : std::vector<std::pair<ImportDay, std::string>>{
             {0, "19700101"},
             {19783, "20240301"},
             {19782, "20240229"},
             {2932896, "99991231"},
             {2932897, ""},
             {-1, ""},
         }) {
        EXPECT_EQ(format_yyyymmdd(day), text) << day;
    }
    // Today is the local calendar date: 25 hours apart, Kiritimati (UTC+14) is always one or two
    // dates ahead of Pago Pago (UTC-11); in UTC it is the date of the Unix day.
    const char* zone = std::getenv("TZ");
    // A copy is kept because the pointer getenv returned may no longer be valid once setenv
    // changes TZ.
    const std::string saved = zone != nullptr ? zone : "";
    // tzset makes the C library read the new TZ before today_day_number asks for the local date.
    const auto today_in = [](const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
        return today_day_number();
    };
    const ImportDay utc = today_in("UTC");
    const ImportDay east = today_in("Pacific/Kiritimati");
    const ImportDay west = today_in("Pacific/Pago_Pago");
    // In UTC the local date is the count of whole days since the epoch, which is the seconds
    // divided by 86400.
    EXPECT_EQ(utc, std::time(nullptr) / 86400);
    // The zones are 25 hours apart, so their dates differ by 1 or 2, depending on the hour in UTC.
    EXPECT_GE(east - west, 1);
    EXPECT_LE(east - west, 2);
    // TZ is unset again when it was absent, because an empty TZ is not the same as no TZ.
    if (zone != nullptr) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(ImportFormat, ListCells) {
    // Metres become kilometres with two decimals, rounded: 12345.678 m is 12.345678 km, shown as
    // "12.35 km".
    EXPECT_EQ(kilometres_cell(12345.678), "12.35 km");
    EXPECT_EQ(kilometres_cell(0), "0.00 km");
    EXPECT_EQ(kilometres_cell(5000), "5.00 km");
    // Fractions are cut, not rounded (59.999 s is 0:00:59; 3725.9 s is 1:02:05). Negative values
    // and NaN read as zero, and hours are not limited to 24. 1e12 is clamped to 1e9 s, which is
    // 277777 h plus 2800 s, or 46 min 40 s.
    for (const auto& [seconds, text] : std::vector<std::pair<double, std::string>>{
             {3725.9, "1:02:05"},
             {-5, "0:00:00"},
             {std::nan(""), "0:00:00"},
             {59.999, "0:00:59"},
             {360000, "100:00:00"},
             {1e12, "277777:46:40"}, // clamped to 1,000,000,000 seconds
         }) {
        EXPECT_EQ(duration_cell(seconds), text) << seconds;
    }
    // An empty name falls back to the language's word for an activity.
    EXPECT_EQ(activity_name_cell("en", ""), "Activity");
    EXPECT_EQ(activity_name_cell("de", ""), "Aktivität");
    EXPECT_EQ(activity_name_cell("en", "Run\tA"), "Run A");
    // The literal is split so that "\x7F" ends before "B", which would otherwise join the hex
    // escape. DEL and the newline become spaces, like the tab above.
    EXPECT_EQ(activity_name_cell("en", "Run\x7F"
                                       "B\n"),
              "Run B ");
    // C3 must be followed by a continuation byte, and '(' is not one, so the invalid text falls
    // back. Valid multibyte text such as "Café" is kept.
    EXPECT_EQ(activity_name_cell("en", "\xC3\x28"), "Activity");
    EXPECT_EQ(activity_name_cell("en", "Café"), "Café");
    EXPECT_EQ(start_time_cell("en", 0), "Unknown time");
    EXPECT_EQ(start_time_cell("it", 0), "Ora sconosciuta");
    // Part index 0 is shown as segment 1, 5000 m as 5.00 km and 1500 s as 0:25:00.
    EXPECT_EQ(segment_entry("en", {0, 0, 5000, 1500}), "Activity segment 1 · 5.00 km · 0:25:00");
}

TEST(ImportFormat, NumbersIgnoreTheProcessLocale) {
    // A decimal comma in the process must not reach the cells.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr)
        << "no de_DE.UTF-8 locale: scripts/setup.sh generates it";
    EXPECT_EQ(kilometres_cell(12345.678), "12.35 km");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(ImportFormat, StartTimesAreLocal) {
    const char* zone = std::getenv("TZ");
    const std::string saved = zone != nullptr ? zone : "";
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    // 1709280900 is 2024-03-01 08:15 UTC. Berlin is UTC+1 before the March switch to summer time,
    // so the cell reads 09:15.
    EXPECT_EQ(start_time_cell("en", 1709280900), "2024-03-01 09:15"); // 08:15 UTC
    // A start too large for a calendar time reads as unknown, like 0.
    EXPECT_EQ(start_time_cell("en", std::numeric_limits<std::int64_t>::max()), "Unknown time");
    if (zone != nullptr) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

// The localised text comes first, then CRLF, then a bracketed line with the key, http_status and
// native_code. operation= is added only when the operation is not empty.
TEST(ImportFormat, FailureTexts) {
    EXPECT_EQ(format_error("en", activity::Error("coros.reconnect", 401)),
              "Reconnect required\r\n[coros.reconnect; http_status=401; native_code=0]");
    EXPECT_EQ(format_error("en", activity::Error("activity.failed", "winhttp.send", 12002)),
              "The request failed. Please try again.\r\n[activity.failed; http_status=0; "
              "native_code=12002; operation=winhttp.send]");
    // A key without a text reads as the failure text, with the key itself in brackets.
    EXPECT_EQ(format_error("de", activity::Error("garmin.newThing", -1)),
              "The request failed. Please try again.\r\n[garmin.newThing; http_status=-1; "
              "native_code=0]");
    // 4294967295 is the largest 32-bit unsigned value and is printed in full, without a sign.
    activity::Error big("activity.tooLarge", "storage.write", 4294967295u);
    EXPECT_EQ(format_error("en", big),
              "The activity exceeds the 64 MB import limit.\r\n[activity.tooLarge; "
              "http_status=0; native_code=4294967295; operation=storage.write]");
}

// A safe key has at most 80 characters, drawn from letters, digits, '-', '_' and '.', and it may
// be empty. Space, ';', ']' and newline are among the rejected characters.
TEST(ImportFormat, UnsafeKeysAndOperationsAreReplacedOrDropped) {
    EXPECT_TRUE(is_safe_key(""));
    EXPECT_TRUE(is_safe_key(std::string(80, 'a')));
    EXPECT_FALSE(is_safe_key(std::string(81, 'a')));
    EXPECT_TRUE(is_safe_key("A-z_0.9"));
    for (const char* bad : {"bad key", "a/b", "a;b", "é", "a\nb", "a]b"}) {
        EXPECT_FALSE(is_safe_key(bad)) << bad;
    }
    // An unsafe key, whether from a bad character or from too many of them, becomes
    // "activity.failed", while the status, native code and operation are kept.
    for (const std::string& key : {std::string("bad key"), std::string(81, 'k')}) {
        activity::Error error(key, 503);
        error.native_code = 7;
        error.operation = "winhttp.send";
        const activity::Error safe = sanitize_error(error);
        EXPECT_EQ(safe.key, "activity.failed");
        EXPECT_EQ(safe.status, 503);
        EXPECT_EQ(safe.native_code, 7u);
        EXPECT_EQ(safe.operation, "winhttp.send");
    }
    // The key is safe but the operation is not, so only the operation is emptied. Kept as it is,
    // "op]; native_code=0" would close the bracket and add a second native_code field.
    activity::Error odd("coros.failed", "op]; native_code=0", 1);
    const activity::Error safe = sanitize_error(odd);
    EXPECT_EQ(safe.key, "coros.failed");
    EXPECT_EQ(safe.operation, "");
}

TEST(ImportFormat, TextsFromOutsideMustBeUtf8) {
    EXPECT_EQ(checked_text("ok"), "ok");
    try {
        // 0xFF never occurs in UTF-8, so checked_text throws an activity::Error keyed
        // "activity.failed". Reaching the FAIL line means it returned instead.
        checked_text("\xFF");
        FAIL() << "no exception";
    } catch (const activity::Error& error) {
        EXPECT_EQ(error.key, "activity.failed");
    }
}

} // namespace
} // namespace vtc
