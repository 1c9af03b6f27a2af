#pragma once

// The interface languages of both programs, in one table: how each is named, chosen from a tag
// or a locale, shown, passed to the weather service and asked of the update service. A
// language's number is its column in every text table (English first). Adding a language is a
// row here, a column in i18n/translation_table.cpp (the plug-in's texts) and a column in
// companion/texts/text_tables.cpp (the companion's).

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
    // Its tag: the exact value of "VTC_RESOLVE_LANGUAGE" that chooses it, and its name on the
    // companion's command line and in its manifest requests.
    std::string_view tag;
    // Language tags that choose it, lower case with '-' between subtags (the host's log, the
    // import window, a locale's language and territory); with host_primary, any tag whose
    // primary subtag is the first of them.
    std::array<std::string_view, 6> host_tags;
    bool host_primary;
    // The companion's own rules for "VTC_LANGUAGE": tags that choose it exactly (case matters)
    // and tags a longer one may begin with (the longest that fits wins).
    std::array<std::string_view, 4> display_tags;
    std::array<std::string_view, 3> display_prefixes;
    // Its text breaks only at spaces between words (not between two full-width characters).
    bool spaces_between_words;
    // Its own name, and its option in the gauge text language menu (option 0 follows the host).
    std::string_view menu_name;
    std::int32_t menu_option;
    // The weather service's code for it.
    std::string_view weather_code;
    // The locale of its entries in a desktop file; empty for the entries without one.
    std::string_view desktop_locale;
    // The update service writes release notes in it: the update manifest is asked for, and may
    // come back, in its tag (any other language asks for English).
    bool release_notes;
};

// clang-format off
inline constexpr std::array<UiLanguageInfo, 8> kUiLanguages{{
    {kUiEnglish, "en", {}, false, {"en", "en-US", "en-GB"}, {}, true, "English", 3, "en", "", true},
    {kUiSimplifiedChinese, "zh-Hans", {"zh", "zh-cn", "zh-sg", "zh-hans", "zh-hans-cn"}, false, {"zh-Hans", "zh-CN", "zh-SG", "zh"}, {"zh"}, false, "简体中文", 1, "zh_cn", "zh_CN", true},
    {kUiTraditionalChinese, "zh-Hant", {"zh-tw", "zh-hk", "zh-mo", "zh-hant", "zh-hant-hk", "zh-hant-tw"}, false, {"zh-Hant", "zh-TW", "zh-HK", "zh-MO"}, {"zh-TW", "zh-HK", "zh-Hant"}, false, "繁體中文", 2, "zh_tw", "zh_TW", true},
    {kUiJapanese, "ja", {"ja", "ja-jp"}, false, {"ja", "ja-JP"}, {"ja"}, false, "日本語", 4, "ja", "ja", true},
    {kUiGerman, "de", {"de"}, true, {}, {}, true, "Deutsch", 5, "de", "de", false},
    {kUiFrench, "fr", {"fr"}, true, {}, {}, true, "Français", 6, "fr", "fr", false},
    {kUiItalian, "it", {"it"}, true, {}, {}, true, "Italiano", 7, "it", "it", false},
    {kUiKorean, "ko", {"ko"}, true, {}, {}, true, "한국어", 8, "kr", "ko", false},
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
