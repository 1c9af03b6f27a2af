#pragma once

// A month as a calendar shows it: its heading in the window's words, and where its days fall
// among the week's columns. The toolkit's calendar draws what this works out.

#include "companion/ui/ui_port.h"

#include <chrono>
#include <string>

namespace vtc::ui {

struct MonthPage {
    int first_column = 0; // the column of the month's first day, 0..6
    int days = 0;         // how many days the month has
};

// The week's first column as a weekday, 0 (Sunday) to 6.
inline int first_weekday_of(const CalendarWords& words) {
    return ((words.first_weekday % 7) + 7) % 7;
}

// The page of a month (1..12) of a year, for a week that begins on the words' first weekday.
inline MonthPage month_page(const CalendarWords& words, int year, unsigned month) {
    using namespace std::chrono;
    const year_month shown{std::chrono::year{year}, std::chrono::month{month}};
    const weekday first{sys_days{shown / 1}};
    const int column = (static_cast<int>(first.c_encoding()) - first_weekday_of(words) + 7) % 7;
    const year_month_day_last end{shown / last};
    return {column, static_cast<int>(static_cast<unsigned>(end.day()))};
}

// The title of a column, 0..6.
inline const std::string& weekday_column(const CalendarWords& words, int column) {
    return words.weekdays[static_cast<std::size_t>((column + first_weekday_of(words)) % 7)];
}

// The heading of a month (1..12) of a year: the words' pattern with the month's name and the
// year put in.
inline std::string calendar_heading(const CalendarWords& words, int year, unsigned month) {
    std::string heading;
    const std::string& pattern = words.heading;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'B') {
            heading += words.months[(month - 1) % 12];
            ++i;
        } else if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'Y') {
            heading += std::to_string(year);
            ++i;
        } else {
            heading += pattern[i];
        }
    }
    return heading;
}

} // namespace vtc::ui
