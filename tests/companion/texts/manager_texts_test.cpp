#include "companion/texts/manager_texts.h"

#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace {

using namespace vtc;
namespace row = vtc::manager_row;

TEST(ManagerLanguage, TagsByTheCompanionsRules) {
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

TEST(ManagerLanguage, DisplayLanguageIds) {
    const struct {
        std::uint16_t id;
        UiLanguage language;
    } cases[] = {
        {0x0404, kUiTraditionalChinese}, // Taiwan
        {0x0804, kUiSimplifiedChinese},  // PRC
        {0x0C04, kUiTraditionalChinese}, // Hong Kong
        {0x1004, kUiSimplifiedChinese},  // Singapore
        {0x1404, kUiTraditionalChinese}, // Macao
        {0x0407, kUiGerman},
        {0x0807, kUiGerman},
        {0x040C, kUiFrench},
        {0x0410, kUiItalian},
        {0x0411, kUiJapanese},
        {0x0412, kUiKorean},
        {0x0409, kUiEnglish},
        {0x0416, kUiEnglish}, // Portuguese
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui_language_from_language_id(c.id), c.language) << std::hex << c.id;
    }
}

TEST(ManagerLanguage, TheVariableDecidesWhenItHoldsOneTo31Units) {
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

TEST(ManagerTexts, TagsAndTablesOutsideTheLanguagesAreEnglish) {
    const char* tags[] = {"en", "zh-Hans", "zh-Hant", "ja", "de", "fr", "it", "ko"};
    for (UiLanguage language = 0; language < 8; ++language) {
        EXPECT_EQ(manager_language_tag(language), tags[language]);
    }
    for (UiLanguage outside : {-1, 8, 9}) {
        EXPECT_EQ(manager_language_tag(outside), "en");
        EXPECT_EQ(manager_window_strings(outside)[row::close], "Close");
    }
    EXPECT_EQ(manager_window_strings(kUiGerman)[row::close], "Schließen");
}

TEST(ManagerTexts, EnglishRowsTheWindowComposes) {
    const auto en = manager_window_strings(kUiEnglish);
    EXPECT_EQ(en[row::check_updates], "Check updates");
    EXPECT_EQ(en[row::checking], "Checking Windows updates...");
    EXPECT_EQ(en[row::downloading], "Downloading update\u2026");
    EXPECT_EQ(en[row::cancelling], "Cancelling download\u2026");
    EXPECT_EQ(en[row::before_build], " (Build ");
    EXPECT_EQ(en[row::update_available_before_version], "Windows update available: version ");
    EXPECT_EQ(en[row::install_question],
              "Download and install the manager and plugin update now? The manager will close "
              "and reopen. Windows may ask for administrator authorization.");
    EXPECT_TRUE(en[row::build_prefix].ends_with("\u00B7 Build "));
}

TEST(ManagerTexts, EveryCellOfEveryLanguage) {
    const auto rows = internal::manager_text_rows();
    ASSERT_EQ(rows.size(), 35u);
    const std::set<int> used(rows.begin(), rows.end());
    const auto en = manager_window_strings(kUiEnglish);
    // Rows that are names, numbers' frames or punctuation may read as in English.
    const std::set<int> may_match_english = {row::title, row::build_prefix, row::before_build,
                                             row::after_build};
    for (UiLanguage language = 0; language < kUiLanguageCount; ++language) {
        const auto table = manager_window_strings(language);
        for (int r = -1; r <= kManagerTextRowLimit; ++r) {
            const std::string_view text = table[r];
            if (used.count(r) == 0) {
                EXPECT_TRUE(text.empty()) << language << " row " << r;
                continue;
            }
            SCOPED_TRACE(testing::Message() << "language " << language << " row " << r);
            ASSERT_FALSE(text.empty());
            EXPECT_TRUE(platform::is_valid_utf8(text));
            EXPECT_EQ(text.find_first_of("\n\t\r%{}<>&"), std::string_view::npos);
            if (language != kUiEnglish && may_match_english.count(r) == 0) {
                EXPECT_NE(text, en[r]);
            }
        }
    }
}

TEST(ManagerTexts, FragmentsJoinAroundVersionAndBuild) {
    const std::set<UiLanguage> full_width = {kUiSimplifiedChinese, kUiTraditionalChinese,
                                             kUiJapanese};
    for (UiLanguage language = 0; language < kUiLanguageCount; ++language) {
        SCOPED_TRACE(language);
        const auto t = manager_window_strings(language);
        const std::string_view build_word = language == kUiKorean ? "\uBE4C\uB4DC "
                                            : language == kUiFrench || language == kUiItalian
                                                ? "build "
                                                : "Build ";
        EXPECT_TRUE(
            t[row::build_prefix].ends_with(std::string("\u00B7 ") + std::string(build_word)));
        EXPECT_TRUE(t[row::before_build].ends_with(build_word));
        EXPECT_TRUE(t[row::update_available_before_version].ends_with(" "));
        if (full_width.count(language) != 0) {
            EXPECT_TRUE(t[row::before_build].starts_with("\uFF08"));
            EXPECT_EQ(t[row::after_build], "\uFF09");
            EXPECT_TRUE(t[row::update_available_end].starts_with("\u3002"));
        } else {
            EXPECT_TRUE(t[row::before_build].starts_with(" ("));
            EXPECT_EQ(t[row::after_build], ")");
            EXPECT_TRUE(t[row::update_available_end].starts_with(". "));
        }
    }
}

TEST(ManagerTexts, ThreeFullStopsAgainstTheEllipsis) {
    const std::string_view ellipsis = "\u2026";
    for (UiLanguage language = 0; language < kUiLanguageCount; ++language) {
        SCOPED_TRACE(language);
        const auto t = manager_window_strings(language);
        EXPECT_TRUE(t[row::checking].ends_with("..."));
        EXPECT_EQ(t[row::checking].find(ellipsis), std::string_view::npos);
        for (int r : {row::downloading, row::cancelling}) {
            EXPECT_TRUE(t[r].ends_with(ellipsis)) << r;
        }
        for (int r : {row::downloading, row::verifying, row::cancelling}) {
            EXPECT_NE(t[r].find(ellipsis), std::string_view::npos) << r;
            EXPECT_EQ(t[r].find("..."), std::string_view::npos) << r;
        }
    }
}

TEST(ManagerTexts, SimplifiedAndTraditionalChineseAreWrittenApart) {
    const auto hans = manager_window_strings(kUiSimplifiedChinese);
    const auto hant = manager_window_strings(kUiTraditionalChinese);
    EXPECT_EQ(hans[row::close], "\u5173\u95ED"); // 关闭
    EXPECT_EQ(hant[row::close], "\u95DC\u9589"); // 關閉
    int differing = 0;
    for (int r : internal::manager_text_rows()) {
        differing += hans[r] != hant[r] ? 1 : 0;
    }
    EXPECT_GT(differing, 20); // names, brackets and a few shared words aside
}

} // namespace
