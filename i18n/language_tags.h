#pragma once

// How the companion program chooses its language: from a tag, by its own rules, or from the
// user's locale; all from the one languages table (i18n/languages.h). The plug-in's own choice
// is in ui_language.h.

#include "i18n/languages.h"
#include "platform/system/app_data.h"

#include <string_view>

namespace vtc {

// The language a tag names for the main window ("VTC_LANGUAGE"), rules in this order: the first
// two characters of a tag of two, or followed by '-' or '_', compared without case, for the
// languages chosen by their primary subtag alone; a display tag, exactly; the longest display
// prefix a tag begins with; else English. So "zh_TW" and "zh-hant" are Simplified Chinese. The
// tag's length counts UTF-16 units.
UiLanguage parse_language_tag(std::u16string_view tag) noexcept;

// The language of a locale name ("zh_TW", "de_CH", "ja"): its language and territory as a tag,
// else its language alone, among the languages' tags; English otherwise.
UiLanguage ui_language_from_locale(std::string_view locale);

// The main window's language: "VTC_LANGUAGE" when it holds 1 to 31 UTF-16 units (it decides even
// when it names no known language), else the user's locale. Never throws.
UiLanguage detect_ui_language() noexcept;
UiLanguage detect_ui_language(const platform::EnvironmentLookup& lookup) noexcept;

// The import window's language for a tag (any case, '-' or '_'): one of the languages' tags
// exactly, or a tag that begins with a language's own tag and '-'; English otherwise. So
// "zh-Hant-MO" is Traditional Chinese and "zh-yue" English.
UiLanguage import_language_for_tag(std::string_view tag);

} // namespace vtc
