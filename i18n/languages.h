#pragma once

// The interface languages, in one table: how each is named, chosen and passed to the weather
// service. A language's number is its column in the translation table (the English key first).
// Adding a language is a row here and a column in translation_table.cpp.

#include <array>
#include <cstdint>
#include <string_view>

namespace vtc {

// The interface language. Any value outside the table behaves like English everywhere.
using UiLanguage = std::int32_t;

inline constexpr UiLanguage kUiEnglish = 0;
inline constexpr UiLanguage kUiSimplifiedChinese = 1;
inline constexpr UiLanguage kUiTraditionalChinese = 2;
inline constexpr UiLanguage kUiJapanese = 3;
inline constexpr UiLanguage kUiGerman = 4;
inline constexpr UiLanguage kUiFrench = 5;
inline constexpr UiLanguage kUiItalian = 6;
inline constexpr UiLanguage kUiKorean = 7;

struct UiLanguageInfo {
    UiLanguage language;
    // The exact value of "VTC_RESOLVE_LANGUAGE" that chooses it.
    std::string_view tag;
    // The host's language tags that choose it, lower case with '-' between subtags; with
    // host_primary, any tag whose primary subtag is the first of them.
    std::array<std::string_view, 6> host_tags;
    bool host_primary;
    // Its own name, and its option in the gauge text language menu (option 0 follows the host).
    std::string_view menu_name;
    std::int32_t menu_option;
    // The weather service's code for it.
    std::string_view weather_code;
};

// clang-format off
inline constexpr std::array<UiLanguageInfo, 8> kUiLanguages{{
    {kUiEnglish, "en", {}, false, "English", 3, "en"},
    {kUiSimplifiedChinese, "zh-Hans", {"zh", "zh-cn", "zh-sg", "zh-hans", "zh-hans-cn"}, false, "简体中文", 1, "zh_cn"},
    {kUiTraditionalChinese, "zh-Hant", {"zh-tw", "zh-hk", "zh-mo", "zh-hant", "zh-hant-hk", "zh-hant-tw"}, false, "繁體中文", 2, "zh_tw"},
    {kUiJapanese, "ja", {"ja", "ja-jp"}, false, "日本語", 4, "ja"},
    {kUiGerman, "de", {"de"}, true, "Deutsch", 5, "de"},
    {kUiFrench, "fr", {"fr"}, true, "Français", 6, "fr"},
    {kUiItalian, "it", {"it"}, true, "Italiano", 7, "it"},
    {kUiKorean, "ko", {"ko"}, true, "한국어", 8, "kr"},
}};
// clang-format on

inline constexpr std::int32_t kUiLanguageCount = static_cast<std::int32_t>(kUiLanguages.size());

constexpr bool ui_languages_in_order() noexcept {
    for (std::size_t i = 0; i < kUiLanguages.size(); ++i) {
        if (kUiLanguages[i].language != static_cast<UiLanguage>(i)) {
            return false;
        }
    }
    return true;
}
static_assert(ui_languages_in_order(), "row i of the language table describes language i");

// The row of a language; English for a value outside the table.
constexpr const UiLanguageInfo& ui_language_info(UiLanguage language) noexcept {
    return language >= 0 && language < kUiLanguageCount
               ? kUiLanguages[static_cast<std::size_t>(language)]
               : kUiLanguages[kUiEnglish];
}

// Whether the language has a translation column of its own (every language but English).
constexpr bool is_translated_language(UiLanguage language) noexcept {
    return language > kUiEnglish && language < kUiLanguageCount;
}

// The weather service's language code ("kr" for Korean, "en" for anything unknown).
constexpr std::string_view weather_language_code(UiLanguage language) noexcept {
    return ui_language_info(language).weather_code;
}

} // namespace vtc
