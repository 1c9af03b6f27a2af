#pragma once

#include "i18n/languages.h"
#include "platform/system/app_data.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace vtc {

// The process-wide language, worked out once on the first call (thread-safe).
UiLanguage current_ui_language();

// Works the language out anew: "VTC_RESOLVE_LANGUAGE" when set, else the host's log files,
// else English. Never throws.
UiLanguage resolve_ui_language();

// The translation of `key` (compared byte for byte), or `key` itself. A found translation
// lives as long as the process; an untranslated result is a view of the caller's own key.
std::string_view translate(UiLanguage language, std::string_view key);
std::string translate_current(std::string_view key);
std::string_view translate_current_view(std::string_view key);

// The translation of a message that came from elsewhere, or the translated fallback when the
// table has no translation of it that differs from the English.
std::string translate_or_fallback(UiLanguage language, std::string_view message,
                                  std::string_view fallback);

// A user's own text is kept; an empty text, or one still equal to the stock value, is shown
// translated from its English source.
std::string localized_default_text(UiLanguage language, std::string_view english_source,
                                   std::string_view current_text, std::string_view stock_text);

// The language that an option of the gauge text language menu selects.
UiLanguage label_language_from_option(std::int32_t option);

namespace internal {

// The number of rows of the translation table and one row's cell, for table-wide checks.
std::size_t translation_row_count();
std::string_view translation_cell(std::size_t row, UiLanguage column);

UiLanguage resolve_ui_language(const platform::EnvironmentLookup& lookup);
UiLanguage language_from_host_log(std::string_view text);
UiLanguage ui_language_from_host_tag(std::string_view tag);
bool is_host_language_tag(std::string_view tag);
// The last 4 MiB of a file, or empty when it cannot be read.
std::string read_file_tail(const std::filesystem::path& path);

} // namespace internal

} // namespace vtc
