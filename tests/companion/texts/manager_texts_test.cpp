/*
 * Tests the manager window's string tables in each UI language. Out-of-range languages fall back
 * to the English tag and table, and the English rows the window builds on are checked exactly.
 * Every cell must be non-empty, valid UTF-8, free of markup and format characters and, with a few
 * named exceptions, translated. The fragments joined around version and build numbers must carry
 * matching spacing, brackets and stops, and the progress rows must use the three-dot or ellipsis
 * form as required. The run script must quote two English texts word for word.
 */
#include "companion/texts/manager_texts.h"

#include "companion/texts/text_tables.h"

#include "platform/encoding/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

namespace {

using namespace vtc;
using row = vtc::ManagerText;

TEST(ManagerTexts, TagsAndTablesOutsideTheLanguagesAreEnglish) {
    const char* tags[] = {"en", "zh-Hans", "zh-Hant", "ja", "de", "fr", "it", "ko"};
    // Languages 0 to 7 map, in order, to the tags listed above.
    for (UiLanguage language = 0; language < 8; ++language) {
        EXPECT_EQ(manager_language_tag(language), tags[language]);
    }
    // Values below 0 or past 7 give "en" and the English table.
    for (UiLanguage outside : {-1, 8, 9}) {
        EXPECT_EQ(manager_language_tag(outside), "en");
        EXPECT_EQ(manager_window_strings(outside)[row::close], "Close");
    }
    EXPECT_EQ(manager_window_strings(kUiGerman)[row::close], "Schließen");
}

TEST(ManagerTexts, EnglishRowsTheWindowComposes) {
    const auto en = manager_window_strings(kUiEnglish);
    EXPECT_EQ(en[row::check_updates], "Check updates");
    EXPECT_EQ(en[row::checking], "Checking for updates...");
    EXPECT_EQ(en[row::downloading], "Downloading update\u2026");
    EXPECT_EQ(en[row::cancelling], "Cancelling download\u2026");
    EXPECT_EQ(en[row::before_build], " (Build ");
    EXPECT_EQ(en[row::update_available_before_version], "Update available: version ");
    EXPECT_EQ(en[row::install_question],
              "Download and install the manager and plugin update now? The manager will close "
              "and reopen. Your system may ask for administrator authorization.");
    EXPECT_TRUE(en[row::build_prefix].ends_with("\u00B7 Build "));
}

TEST(ManagerTexts, EveryCellOfEveryLanguage) {
    const auto en = manager_window_strings(kUiEnglish);
    // Texts that are names, numbers' frames or punctuation may read as in English.
    const std::set<ManagerText> may_match_english = {row::title, row::build_prefix,
                                                     row::before_build, row::after_build, row::ok};
    for (UiLanguage language = 0; language < kUiLanguageCount; ++language) {
        const auto table = manager_window_strings(language);
        // Reading one row past the last gives an empty text rather than a neighbouring cell.
        EXPECT_TRUE(table[static_cast<ManagerText>(kManagerTextCount)].empty()) << language;
        for (std::size_t r = 0; r < kManagerTextCount; ++r) {
            const auto text_name = static_cast<ManagerText>(r);
            const std::string_view text = table[text_name];
            SCOPED_TRACE(testing::Message() << "language " << language << " text " << r);
            ASSERT_FALSE(text.empty());
            EXPECT_TRUE(platform::is_valid_utf8(text));
            // No cell may hold line breaks, tabs, %, braces, angle brackets or &.
            EXPECT_EQ(text.find_first_of("\n\t\r%{}<>&"), std::string_view::npos);
            // Read on Linux: nothing about Windows, its installer or its shortcuts.
            for (std::string_view word : {"Windows", "MSI", "shortcut"}) {
                EXPECT_EQ(text.find(word), std::string_view::npos) << word;
            }
            // Italian says "No" as English does.
            const bool same_word = may_match_english.count(text_name) != 0 ||
                                   (text_name == row::no && language == kUiItalian);
            if (language != kUiEnglish && !same_word) {
                EXPECT_NE(text, en[text_name]);
            }
        }
    }
}

// Joining before_build, a number and after_build gives " (Build 202611281)" in English. Korean
// uses its own build word, French and Italian a lowercase "build". Chinese and Japanese use
// full-width brackets and the ideographic full stop in place of " (", ")" and ". ".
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

// The checking row ends in three full stops and never contains the ellipsis character. Downloading
// and cancelling end with the ellipsis character, verifying contains it, and none of these three
// uses three full stops.
TEST(ManagerTexts, ThreeFullStopsAgainstTheEllipsis) {
    const std::string_view ellipsis = "\u2026";
    for (UiLanguage language = 0; language < kUiLanguageCount; ++language) {
        SCOPED_TRACE(language);
        const auto t = manager_window_strings(language);
        EXPECT_TRUE(t[row::checking].ends_with("..."));
        EXPECT_EQ(t[row::checking].find(ellipsis), std::string_view::npos);
        for (ManagerText r : {row::downloading, row::cancelling}) {
            EXPECT_TRUE(t[r].ends_with(ellipsis)) << t[r];
        }
        for (ManagerText r : {row::downloading, row::verifying, row::cancelling}) {
            EXPECT_NE(t[r].find(ellipsis), std::string_view::npos) << t[r];
            EXPECT_EQ(t[r].find("..."), std::string_view::npos) << t[r];
        }
    }
}

// The two Chinese tables must differ in more than 20 rows and must spell Close differently.
TEST(ManagerTexts, SimplifiedAndTraditionalChineseAreWrittenApart) {
    const auto hans = manager_window_strings(kUiSimplifiedChinese);
    const auto hant = manager_window_strings(kUiTraditionalChinese);
    EXPECT_EQ(hans[row::close], "\u5173\u95ED"); // 关闭
    EXPECT_EQ(hant[row::close], "\u95DC\u9589"); // 關閉
    int differing = 0;
    for (std::size_t r = 0; r < kManagerTextCount; ++r) {
        differing += hans[static_cast<ManagerText>(r)] != hant[static_cast<ManagerText>(r)] ? 1 : 0;
    }
    EXPECT_GT(differing, 20); // names, brackets and a few shared words aside
}

// The run command's notes on the companion say what its window shows where no update service
// answers: in the window's own words.
TEST(ManagerTexts, TheRunCommandQuotesTheWindowWithoutAnUpdateService) {
    // The script's path is built on VTC_SOURCE_DIR, and the test fails if the file cannot be
    // opened.
    std::ifstream file(std::string(VTC_SOURCE_DIR) + "/scripts/run.sh");
    ASSERT_TRUE(file);
    const std::string script((std::istreambuf_iterator<char>(file)), {});
    const auto en = manager_window_strings(kUiEnglish);
    for (ManagerText r : {row::check_updates, row::check_failed}) {
        // Each English text must appear in the script inside double quotes, exactly as in the
        // table.
        const std::string quoted = "\"" + std::string(en[r]) + "\"";
        EXPECT_NE(script.find(quoted), std::string::npos) << quoted;
    }
}

} // namespace
