#pragma once

// The texts of the activity import window, looked up by the dotted message keys that the window,
// the provider runtime and the provider clients raise ("activity.", "common.", "coros.",
// "garmin."), in the companion's eight languages, and the choice of the window's language.

#include "i18n/languages.h"
#include "platform/app_data.h"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace vtc {

// One key and its texts, in the order of the language table (i18n/languages.h): English,
// Simplified Chinese, Traditional Chinese, Japanese, German, French, Italian, Korean.
struct ImportTextRow {
    std::string_view key;
    std::array<std::string_view, kUiLanguageCount> text;
};

// The whole table, sorted by key in byte order.
std::span<const ImportTextRow> import_text_table() noexcept;

// The text of `key` in `language` (one of the eight tags "en", "zh-Hans", "zh-Hant", "ja",
// "de", "fr", "it", "ko", compared exactly); English for any other language. A key that is not
// in the table gives the English text of "activity.failed". Static storage; never fails.
std::string_view import_text(std::string_view language, std::string_view key) noexcept;

// The window's language for a tag (any case, '-' or '_'): Chinese by script or region, else the
// primary subtag when it is one of en, ja, de, fr, it, ko; else "en".
std::string_view select_import_language(std::string_view tag);

} // namespace vtc
