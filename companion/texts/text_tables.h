#pragma once

// The companion's texts in every interface language, in one place: the main window's and the update
// helper's, and the import window's with its calendar. Every row has one text per language, in the
// order of the languages table (i18n/languages.h). The lookups are manager_texts.h and
// import_texts.h.

#include "i18n/languages.h"

#include <array>
#include <string_view>

namespace vtc {

using TextCells = std::array<std::string_view, kUiLanguageCount>;

// The main window's and the update helper's texts, one row per ManagerText, in its order.
inline constexpr std::size_t kManagerTextCount = 38;
extern const std::array<TextCells, kManagerTextCount> kManagerTexts;

// One dotted message key of the import and its texts.
struct ImportTextRow {
    std::string_view key;
    TextCells text;
};

// The import window's texts, sorted by key in byte order.
inline constexpr std::size_t kImportTextCount = 99;
extern const std::array<ImportTextRow, kImportTextCount> kImportTexts;

// The words of the import window's calendar in one language: the months as a month's heading
// names them (January first), the days' short names (Sunday first), the week's first day (0
// Sunday, 1 Monday) and the heading of a month ("%B" its name, "%Y" the year).
struct CalendarTextRow {
    std::array<std::string_view, 12> months;
    std::array<std::string_view, 7> weekdays;
    int first_weekday;
    std::string_view heading;
};

// One row per language, in the order of the languages table.
extern const std::array<CalendarTextRow, kUiLanguageCount> kCalendarTexts;

} // namespace vtc
