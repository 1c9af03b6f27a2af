/*
 * Turns import data into display text. Calendar days map to and from std::chrono day counts. List
 * cells and segment entries are built from numbers formatted with std::to_chars and
 * std::to_string, so the process locale never enters. Provider text is checked as UTF-8 before it
 * reaches a control. Error keys and operations pass through is_safe_key before sanitize_error
 * keeps them, and format_error joins the localized key text with a bracketed detail line for the
 * status label.
 */
#include "companion/import/format.h"

#include "activity_import/common/message_keys.h"
#include "companion/texts/import_texts.h"
#include "platform/encoding/utf8.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <ctime>

namespace vtc {

namespace {

// Upper bound for format_yyyymmdd; together with the lower bound 0 it keeps every year at exactly
// four digits.
constexpr ImportDay kLastFormattableDay = 2932896; // 9999-12-31
// Cap that keeps the cast to std::uint64_t in range; 1,000,000,000 seconds shows as 277777:46:40.
constexpr double kLongestDuration = 1'000'000'000.0;
constexpr std::size_t kMaxSafeKeyBytes = 80;

// Two decimals via std::to_chars, independent of locale; on a conversion error the cell falls back
// to "0.00". Example: 12345.6 m gives 12.3456, shown as "12.35".
std::string fixed_two(double value) {
    char buffer[400];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string("0.00");
}

// Zero-pads values below 10, so 5 becomes "05" and 42 stays "42".
std::string two_digits(std::uint64_t value) {
    return value < 10 ? "0" + std::to_string(value) : std::to_string(value);
}

} // namespace

// Converts through sys_days, so the result counts days from 1970-01-01; that date gives 0 and
// 1970-01-02 gives 1.
ImportDay day_number(int year, unsigned month, unsigned day) noexcept {
    using namespace std::chrono;
    const sys_days date =
        year_month_day{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    return date.time_since_epoch().count();
}

ImportDay today_day_number() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) {
        // Without a local time the UTC day is used: the Unix seconds divided by 86400.
        return static_cast<ImportDay>(now / 86400);
    }
    return day_number(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                      static_cast<unsigned>(local.tm_mday));
}

std::string format_yyyymmdd(ImportDay day) {
    // Checked before chrono conversion so the year below always has one to four digits; day 0
    // formats as "19700101".
    if (day < 0 || day > kLastFormattableDay) {
        return {};
    }
    using namespace std::chrono;
    const year_month_day date{sys_days{days{day}}};
    const int year = static_cast<int>(date.year());
    std::string text = std::to_string(year);
    // Left-pads the year with zeros to four characters; within the range above this inserts
    // nothing.
    text.insert(0, 4 - text.size(), '0');
    text += two_digits(static_cast<unsigned>(date.month()));
    text += two_digits(static_cast<unsigned>(date.day()));
    return text.size() == 8 ? text : std::string();
}

// Only single-byte control characters are replaced. Bytes of 128 and above belong to multibyte
// sequences and are kept, so the result stays valid UTF-8 and keeps its length.
std::string display_text(std::string_view utf8) {
    if (!platform::is_valid_utf8(utf8)) {
        return {};
    }
    std::string text(utf8);
    for (char& c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) {
            c = ' ';
        }
    }
    return text;
}

// Throwing instead of blanking lets callers such as read_entry fail the action and show
// activity.failed.
std::string checked_text(std::string_view utf8) {
    if (!platform::is_valid_utf8(utf8)) {
        throw activity::Error(activity::keys::kActivityFailed);
    }
    return std::string(utf8);
}

std::string activity_name_cell(std::string_view language, std::string_view name) {
    std::string text = display_text(name);
    // Also used when the name is not UTF-8, because display_text then returns "".
    return text.empty() ? std::string(import_text(language, "garmin.activity")) : text;
}

std::string start_time_cell(std::string_view language, std::int64_t unix_seconds) {
    // A timestamp of 0 counts as unknown; a failed localtime_r or an empty strftime result also
    // falls back to the "activity.unknownTime" text.
    if (unix_seconds != 0) {
        const auto when = static_cast<std::time_t>(unix_seconds);
        std::tm local{};
        char buffer[64];
        if (localtime_r(&when, &local) != nullptr) {
            const std::size_t length =
                std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M", &local);
            if (length > 0) {
                return std::string(buffer, length);
            }
        }
    }
    return std::string(import_text(language, "activity.unknownTime"));
}

std::string kilometres_cell(double metres) {
    return fixed_two(metres / 1000.0) + " km";
}

std::string duration_cell(double seconds) {
    // NaN and negative durations count as 0.
    const double clamped = seconds > 0 ? std::min(seconds, kLongestDuration) : 0.0;
    const auto whole = static_cast<std::uint64_t>(clamped);
    return std::to_string(whole / 3600) + ":" + two_digits(whole % 3600 / 60) + ":" +
           two_digits(whole % 60);
}

std::string segment_entry(std::string_view language, const activity::ActivityPart& part) {
    std::string text(import_text(language, "activity.part"));
    text += ' ';
    // The index is zero-based and is shown from 1; it is widened to std::int64_t before the
    // addition.
    text += std::to_string(static_cast<std::int64_t>(part.index) + 1);
    text += " \xC2\xB7 "; // U+00B7 between spaces
    text += kilometres_cell(part.distance);
    text += " \xC2\xB7 ";
    text += duration_cell(part.duration);
    return text;
}

bool is_safe_key(std::string_view text) noexcept {
    // Length is checked first so long text fails without a scan; every byte must be ASCII letter,
    // digit, '.', '_' or '-'.
    if (text.size() > kMaxSafeKeyBytes) {
        return false;
    }
    for (char c : text) {
        const bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!safe) {
            return false;
        }
    }
    return true;
}

// Keeps status and native code as they are; an unsafe key becomes activity.failed and an unsafe
// operation becomes empty.
activity::Error sanitize_error(const activity::Error& error) {
    activity::Error safe(is_safe_key(error.key) ? error.key : activity::keys::kActivityFailed,
                         error.status);
    safe.native_code = error.native_code;
    safe.operation = is_safe_key(error.operation) ? error.operation : std::string();
    return safe;
}

std::string format_error(std::string_view language, const activity::Error& error) {
    // The message is looked up by key, and the key itself is echoed through display_text so
    // control characters cannot break the status line.
    std::string text(import_text(language, error.key));
    text += "\r\n[";
    text += display_text(error.key);
    text += "; http_status=";
    text += std::to_string(error.status);
    text += "; native_code=";
    text += std::to_string(error.native_code);
    if (!error.operation.empty()) {
        text += "; operation=";
        text += display_text(error.operation);
    }
    text += "]";
    return text;
}

} // namespace vtc
