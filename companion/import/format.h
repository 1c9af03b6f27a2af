#pragma once

// The small conversions of the activity import window: calendar days, the list's cells, provider
// texts made fit for display, and failures turned into the status line's text.
//
// Numbers never follow the process locale: "12.35 km" everywhere.

#include "activity_import/common/error.h"
#include "activity_import/common/records.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vtc {

// Calendar days: days since 1970-01-01, that date's midnight UTC being day 0.
using ImportDay = std::int64_t;

// The local calendar date of now.
ImportDay today_day_number();
// The day of a date of the proleptic Gregorian calendar.
ImportDay day_number(int year, unsigned month, unsigned day) noexcept;
// "YYYYMMDD" of a day from 0 (1970-01-01) to 2932896 (9999-12-31); "" for any other day.
std::string format_yyyymmdd(ImportDay day);

// Provider text for a control: "" when it is not UTF-8; every character below 32 and 127 made a
// space.
std::string display_text(std::string_view utf8);
// The text when it is UTF-8; throws Error("activity.failed") otherwise.
std::string checked_text(std::string_view utf8);

// List cells. The name ("Activity" in the window's language when empty), the local start time
// ("%Y-%m-%d %H:%M"; "Unknown time" for 0 or a time that does not convert), the distance
// ("12.35 km") and the duration ("1:02:05": whole seconds, clamped to 0..1,000,000,000).
std::string activity_name_cell(std::string_view language, std::string_view name);
std::string start_time_cell(std::string_view language, std::int64_t unix_seconds);
std::string kilometres_cell(double metres);
std::string duration_cell(double seconds);
// One entry of the segment choice: "Activity segment 1 · 5.00 km · 0:25:00".
std::string segment_entry(std::string_view language, const activity::ActivityPart& part);

// At most 80 bytes of A-Z a-z 0-9 '.' '_' '-' (the empty text passes).
bool is_safe_key(std::string_view text) noexcept;
// The key when safe, else "activity.failed"; status and native code kept; the operation when
// safe, else none.
activity::Error sanitize_error(const activity::Error& error);
// The key's text, then CR LF and "[key; http_status=S; native_code=N[; operation=O]]".
std::string format_error(std::string_view language, const activity::Error& error);

} // namespace vtc
