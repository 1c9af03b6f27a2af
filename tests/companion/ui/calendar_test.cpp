// The import window's calendar: where a month's days fall in the week's columns, and its
// heading and column titles in every language.

#include "companion/texts/import_texts.h"
#include "companion/ui/calendar.h"

#include <gtest/gtest.h>

namespace {

using namespace vtc;

TEST(Calendar, WhereAMonthBeginsAndHowLongItIs) {
    const struct {
        int year;
        unsigned month;
        int first_weekday;
        int first_column;
        int days;
    } cases[] = {
        {2024, 6, 0, 6, 30},  // 1 June 2024 is a Saturday
        {2024, 6, 1, 5, 30},  // the week begins on Monday
        {2024, 2, 0, 4, 29},  // a leap year's February, from a Thursday
        {2024, 2, 1, 3, 29},  //
        {2023, 2, 1, 2, 28},  // from a Wednesday
        {2024, 9, 0, 0, 30},  // 1 September 2024 is a Sunday
        {2024, 9, 1, 6, 30},  // the last column of a Monday week
        {2024, 12, 1, 6, 31}, //
        {2024, 9, 8, 6, 30},  // a first weekday past Saturday counts round the week
    };
    for (const auto& c : cases) {
        ui::CalendarWords words;
        words.first_weekday = c.first_weekday;
        const ui::MonthPage page = ui::month_page(words, c.year, c.month);
        EXPECT_EQ(page.first_column, c.first_column) << c.year << "-" << c.month;
        EXPECT_EQ(page.days, c.days) << c.year << "-" << c.month;
    }
}

TEST(Calendar, HeadingAndColumnsInTheWindowsLanguage) {
    const struct {
        const char* language;
        const char* march_2024;
        const char* first_column;
        const char* last_column;
    } cases[] = {
        {"en", "March 2024", "Sun", "Sat"},    {"zh-Hans", "2024年3月", "一", "日"},
        {"zh-Hant", "2024年3月", "日", "六"},  {"ja", "2024年3月", "日", "土"},
        {"de", "März 2024", "Mo", "So"},       {"fr", "mars 2024", "lun.", "dim."},
        {"it", "marzo 2024", "lun", "dom"},    {"ko", "2024년 3월", "일", "토"},
        {"pt-BR", "March 2024", "Sun", "Sat"}, // a language without a table is English
    };
    for (const auto& c : cases) {
        const ui::CalendarWords words = import_calendar_words(c.language);
        EXPECT_EQ(ui::calendar_heading(words, 2024, 3), c.march_2024) << c.language;
        EXPECT_EQ(ui::weekday_column(words, 0), c.first_column) << c.language;
        EXPECT_EQ(ui::weekday_column(words, 6), c.last_column) << c.language;
    }
}

} // namespace
