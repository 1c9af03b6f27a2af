/*
 * Looks up the import window's texts by key, using a binary search over the key-sorted table, and
 * takes the column of the language whose tag matches exactly, or English otherwise. An unknown key
 * falls back to the English text of "activity.failed". The calendar words are copied out of the
 * same language's calendar row.
 */
#include "companion/texts/import_texts.h"

#include "i18n/language_tags.h"

#include <algorithm>

namespace vtc {

namespace {

using namespace std::string_view_literals;

constexpr std::string_view kFallbackKey = "activity.failed"sv;

// This is a linear scan with exact comparison, so a tag differing in case or region from the
// listed ones gives English.
std::size_t language_index(std::string_view language) noexcept {
    for (const UiLanguageInfo& info : kUiLanguages) {
        if (info.tag == language) {
            return static_cast<std::size_t>(info.language);
        }
    }
    return static_cast<std::size_t>(kUiEnglish);
}

// lower_bound needs the table sorted by key in byte order; anything but an exact key match gives
// null.
const ImportTextRow* find_row(std::string_view key) noexcept {
    const auto it = std::lower_bound(
        kImportTexts.begin(), kImportTexts.end(), key,
        [](const ImportTextRow& row, std::string_view wanted) { return row.key < wanted; });
    return it != kImportTexts.end() && it->key == key ? &*it : nullptr;
}

} // namespace

std::span<const ImportTextRow> import_text_table() noexcept {
    return kImportTexts;
}

std::string_view import_text(std::string_view language, std::string_view key) noexcept {
    if (const ImportTextRow* row = find_row(key)) {
        return row->text[language_index(language)];
    }
    // The fallback key must stay in the table, because this result is dereferenced without a
    // check.
    return find_row(kFallbackKey)->text[static_cast<std::size_t>(kUiEnglish)];
}

ui::CalendarWords import_calendar_words(std::string_view language) {
    const CalendarTextRow& row = kCalendarTexts[language_index(language)];
    ui::CalendarWords words;
    std::copy(row.months.begin(), row.months.end(), words.months.begin());
    std::copy(row.weekdays.begin(), row.weekdays.end(), words.weekdays.begin());
    words.first_weekday = row.first_weekday;
    words.heading = std::string(row.heading);
    return words;
}

std::string_view select_import_language(std::string_view tag) {
    return ui_language_info(import_language_for_tag(tag)).tag;
}

} // namespace vtc
