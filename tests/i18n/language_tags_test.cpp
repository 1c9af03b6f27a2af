// How the companion chooses its language: the main window's tag rules and locale, the import
// window's tag rules.

#include "i18n/language_tags.h"

#include "platform/system/regional.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vtc {
namespace {

TEST(CompanionLanguage, TagsByTheMainWindowsRules) {
    const struct {
        std::u16string_view tag;
        UiLanguage language;
    } cases[] = {
        {u"de-CH", kUiGerman},
        {u"DE", kUiGerman},
        {u"fr_CA", kUiFrench},
        {u"iT", kUiItalian},
        {u"ko-KR", kUiKorean},
        {u"dex", kUiEnglish}, // a third letter: not the two-letter rule, and no other
        {u"zh-TW", kUiTraditionalChinese},
        {u"zh-Hant-TW", kUiTraditionalChinese},
        {u"zh-HK", kUiTraditionalChinese},
        {u"zh-MO", kUiTraditionalChinese},
        {u"zh-MO-x", kUiSimplifiedChinese}, // only TW and HK count as prefixes
        {u"zh-Hant", kUiTraditionalChinese},
        {u"zh_TW", kUiSimplifiedChinese},
        {u"zh-hant", kUiSimplifiedChinese},
        {u"zh-CN", kUiSimplifiedChinese},
        {u"zh-SG", kUiSimplifiedChinese},
        {u"zh", kUiSimplifiedChinese},
        {u"ja_JP", kUiJapanese},
        {u"ja", kUiJapanese},
        {u"en-GB", kUiEnglish},
        {u"pt-BR", kUiEnglish},
        {u"k", kUiEnglish},
        {u"", kUiEnglish},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_language_tag(c.tag), c.language) << std::string(c.tag.begin(), c.tag.end());
    }
}

// The user's locale as the main window reads it: Chinese by its territory, the others by their
// language alone.
TEST(CompanionLanguage, FromTheUsersLocale) {
    const struct {
        const char* locale;
        UiLanguage language;
    } cases[] = {
        {"zh_TW.UTF-8", kUiTraditionalChinese}, // Taiwan
        {"zh_CN.UTF-8", kUiSimplifiedChinese},
        {"zh_HK", kUiTraditionalChinese},       // Hong Kong
        {"zh_SG.GB2312", kUiSimplifiedChinese}, // Singapore
        {"zh_MO", kUiTraditionalChinese},       // Macao
        {"zh", kUiSimplifiedChinese},
        {"zh_XX", kUiSimplifiedChinese},
        {"de_CH@euro", kUiGerman},
        {"de_AT", kUiGerman},
        {"fr_CA.UTF-8", kUiFrench},
        {"it_IT", kUiItalian},
        {"ja_JP.UTF-8", kUiJapanese},
        {"ko_KR.EUC-KR", kUiKorean},
        {"en_GB.UTF-8", kUiEnglish},
        {"pt_BR.UTF-8", kUiEnglish},
        {"", kUiEnglish},
        {"zhx_TW", kUiEnglish},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui_language_from_locale(c.locale), c.language) << c.locale;
    }
    // The variables as the user's session sets them: LANGUAGE's first entry, else LC_ALL,
    // LC_MESSAGES and LANG in that order; "C" and "POSIX" name no language.
    std::map<std::string, std::string> env;
    auto lookup = [&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(detect_ui_language(lookup), kUiEnglish);
    env["LANG"] = "ja_JP.UTF-8";
    EXPECT_EQ(detect_ui_language(lookup), kUiJapanese);
    env["LC_MESSAGES"] = "ko_KR.UTF-8";
    EXPECT_EQ(detect_ui_language(lookup), kUiKorean);
    env["LC_ALL"] = "zh_HK.UTF-8";
    EXPECT_EQ(detect_ui_language(lookup), kUiTraditionalChinese);
    env["LC_ALL"] = ""; // an empty variable counts as unset
    EXPECT_EQ(detect_ui_language(lookup), kUiKorean);
    env["LANGUAGE"] = "zh_TW:de";
    EXPECT_EQ(detect_ui_language(lookup), kUiTraditionalChinese);
    env["LANGUAGE"] = "C.UTF-8";
    EXPECT_EQ(detect_ui_language(lookup), kUiEnglish);
}

TEST(CompanionLanguage, TheVariableDecidesWhenItHoldsOneTo31Units) {
    std::map<std::string, std::string> env{{"LANG", "ja_JP.UTF-8"}};
    auto lookup = [&](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(detect_ui_language(lookup), kUiJapanese);
    const struct {
        std::string value;
        UiLanguage language;
    } cases[] = {
        {"de-CH", kUiGerman},
        {"DE", kUiGerman},
        {"fr_CA", kUiFrench},
        {"zh-Hant-TW", kUiTraditionalChinese},
        {"pt-BR", kUiEnglish},               // names nothing known, and still decides
        {std::string(31, 'x'), kUiEnglish},  // the longest that counts
        {std::string(32, 'x'), kUiJapanese}, // too long: the display language decides
        {"", kUiJapanese},
        {"\xE6\x97\xA5", kUiEnglish}, // one unit of text that names nothing
    };
    for (const auto& c : cases) {
        env["VTC_LANGUAGE"] = c.value;
        EXPECT_EQ(detect_ui_language(lookup), c.language) << c.value;
    }
    // Counted in UTF-16 units: 16 characters outside the BMP are 32 units.
    std::string astral;
    for (int i = 0; i < 16; ++i) {
        astral += "\xF0\x9F\x98\x80";
    }
    env["VTC_LANGUAGE"] = astral;
    EXPECT_EQ(detect_ui_language(lookup), kUiJapanese);
}

TEST(ImportLanguage, FromATag) {
    for (const auto& [tag, expected] : std::vector<std::pair<std::string, std::string>>{
             {"zh_TW", "zh-Hant"},
             {"zh-Hant-HK", "zh-Hant"},
             {"zh-HK", "zh-Hant"},
             {"zh-mo", "zh-Hant"},
             {"zh-hant", "zh-Hant"},
             {"zh-SG", "zh-Hans"},
             {"zh", "zh-Hans"},
             {"zh_CN", "zh-Hans"},
             {"zh-Hans-CN", "zh-Hans"},
             {"zh-yue", "en"},
             {"zh-Hantx", "en"},
             {"pt-BR", "en"},
             {"DE-de", "de"},
             {"de_AT", "de"},
             {"fr", "fr"},
             {"it-CH", "it"},
             {"ja", "ja"},
             {"ko_KR", "ko"},
             {"", "en"},
             {"en-GB", "en"},
             {"german", "en"},
         }) {
        EXPECT_EQ(ui_language_info(import_language_for_tag(tag)).tag, expected) << tag;
    }
}

TEST(ImportLanguage, TheUsersFirstPreferredLanguageFromTheEnvironment) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        Env env;
        std::string preferred;
        std::string language;
    };
    for (const Case& c : std::vector<Case>{
             {{{"LANGUAGE", "zh_TW:en"}, {"LANG", "de_DE.UTF-8"}}, "zh_TW", "zh-Hant"},
             {{{"LANGUAGE", ""}, {"LC_ALL", "ja_JP.UTF-8"}, {"LANG", "de_DE"}}, "ja_JP", "ja"},
             {{{"LC_MESSAGES", "fr_FR.UTF-8@euro"}, {"LANG", "de_DE"}}, "fr_FR", "fr"},
             {{{"LANG", "ko_KR.eucKR"}}, "ko_KR", "ko"},
             {{{"LC_ALL", "C.UTF-8"}, {"LANG", "de_DE"}}, "", "en"},
             {{{"LANG", "POSIX"}}, "", "en"},
             {{}, "", "en"},
         }) {
        const auto lookup = [&c](const char* name) -> const char* {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        };
        const std::string preferred = platform::user_preferred_ui_language(lookup);
        EXPECT_EQ(preferred, c.preferred);
        EXPECT_EQ(ui_language_info(import_language_for_tag(preferred)).tag, c.language);
    }
}

} // namespace
} // namespace vtc
