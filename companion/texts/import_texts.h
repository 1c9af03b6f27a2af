#pragma once

// The texts of the activity import window, looked up by the dotted message keys that the window,
// the provider runtime and the provider clients raise ("activity.", "common.", "coros.",
// "garmin."), in every interface language (their table: text_tables.cpp), and the window's
// language.

#include "companion/texts/text_tables.h"
#include "companion/ui/ui_port.h"
#include "i18n/languages.h"

#include <span>
#include <string_view>

namespace vtc {

// The whole table, sorted by key in byte order.
std::span<const ImportTextRow> import_text_table() noexcept;

// The text of `key` in `language` (a language's tag, compared exactly); English for any other
// language. A key that is not in the table gives the English text of "activity.failed". Static
// storage; never fails.
std::string_view import_text(std::string_view language, std::string_view key) noexcept;

// The words of the window's calendar in `language` (compared as import_text does).
ui::CalendarWords import_calendar_words(std::string_view language);

// The tag of the window's language for a tag the plug-in or the user's locale gave
// (import_language_for_tag, i18n/language_tags.h).
std::string_view select_import_language(std::string_view tag);

} // namespace vtc
