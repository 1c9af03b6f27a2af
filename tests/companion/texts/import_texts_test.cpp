// The import texts: the table's form, the lookup's fallbacks, and the choice of the window's
// language from the command line or the user's environment.

#include "companion/texts/import_texts.h"

#include "platform/encoding/utf8.h"
#include "platform/system/regional.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

namespace vtc {
namespace {

// Counts matches that do not overlap, because each search resumes after the end of the last match;
// for example "aa" in "aaa" counts 1.
std::size_t count_of(std::string_view text, std::string_view piece) {
    std::size_t n = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos;
         at = text.find(piece, at + piece.size())) {
        ++n;
    }
    return n;
}

TEST(ImportTexts, EveryKeyHasATextInEveryLanguageWithTheEnglishPlaceholders) {
    // The table must hold exactly 99 rows.
    const auto table = import_text_table();
    ASSERT_EQ(table.size(), 99u);
    // A family, then one lower camel-case word, or "sport." and one word.
    const auto well_formed = [](std::string_view key) {
        for (std::string_view family :
             {"activity.", "common.", "coros.sport.", "coros.", "garmin."}) {
            if (key.starts_with(family)) {
                const std::string_view word = key.substr(family.size());
                return !word.empty() && word[0] >= 'a' && word[0] <= 'z' &&
                       std::all_of(word.begin(), word.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                       });
            }
        }
        return false;
    };
    for (std::size_t i = 0; i < table.size(); ++i) {
        const ImportTextRow& row = table[i];
        if (i > 0) {
            // Keys must be strictly ascending, so the table is sorted and has no duplicate keys.
            EXPECT_LT(table[i - 1].key, row.key);
        }
        EXPECT_LE(row.key.size(), 24u) << row.key;
        EXPECT_TRUE(well_formed(row.key)) << row.key;
        const std::string_view english = row.text[kUiEnglish];
        int like_english = 0;
        // Every language must keep English's counts of %@, %d and line breaks, so the same
        // arguments and lines fit each translation.
        for (UiLanguage language = kUiEnglish; language < kUiLanguageCount; ++language) {
            const std::string_view text = row.text[static_cast<std::size_t>(language)];
            EXPECT_FALSE(text.empty()) << row.key << " " << language;
            EXPECT_TRUE(platform::is_valid_utf8(text)) << row.key << " " << language;
            EXPECT_EQ(count_of(text, "%@"), count_of(english, "%@")) << row.key << language;
            EXPECT_EQ(count_of(text, "%d"), count_of(english, "%d")) << row.key << language;
            EXPECT_EQ(count_of(text, "\n"), count_of(english, "\n")) << row.key << language;
            EXPECT_EQ(text.find("..."), std::string_view::npos) << row.key << language;
            // Read on Linux: nothing about Windows.
            EXPECT_EQ(text.find("Windows"), std::string_view::npos) << row.key << language;
            // Counts the other languages whose text equals English. Up to 2 are allowed when the
            // English text is longer than 12 bytes, and up to 3 for shorter words.
            like_english += language != kUiEnglish && text == english ? 1 : 0;
        }
        // Words such as "International" are the same in German and French; sentences are not.
        EXPECT_LE(like_english, english.size() > 12 ? 2 : 3) << row.key;
    }
}

// A tag with no table, or one in the wrong case such as "JA", falls back to English. An unknown,
// empty or partial key such as "activity.impor" gives the failure text, so keys must match
// exactly.
TEST(ImportTexts, LookupsFallBackToEnglishAndToTheFailureText) {
    const std::string failed = "The request failed. Please try again.";
    struct Case {
        const char* language;
        const char* key;
        std::string_view expected;
    };
    for (const Case& c : std::vector<Case>{
             {"ja", "garmin.working", "処理しています…"},
             {"pt", "garmin.working", "Working…"},
             {"JA", "garmin.working", "Working…"},
             {"de", "no.such.key", failed},
             {"en", "", failed},
             {"en", "activity.cacheHint",
              "Saved on this device. Tap Refresh for the latest activities."},
             {"ko", "garmin.working", "처리하는 중…"},
             {"en", "activity.import", "Import"},
             {"en", "activity.importSummary", "Time: %@\nSport: %@\nDistance: %@"},
             {"en", "activity.importingFIT", "Importing FIT…"},
             {"en", "activity.impor", failed},
             {"en", "coros.disconnectMessage",
              "Remove this app’s connection and stored authorization. Other projects using COROS "
              "will not be disconnected."},
             {"zh-Hant", "common.cancel", "取消"},
             {"fr", "activity.confirmImport", "Importer cette activité\u00A0?"},
         }) {
        EXPECT_EQ(import_text(c.language, c.key), c.expected) << c.language << " " << c.key;
    }
}

// A list that was too large is not an activity over the import limit, in any language.
TEST(ImportTexts, ATooLargeListHasItsOwnText) {
    EXPECT_EQ(import_text("en", "activity.listTooLarge"),
              "The activity list was too large to load.");
    // Holds for every listed language tag: the list text differs from the three other error texts.
    for (const UiLanguageInfo& info : kUiLanguages) {
        const std::string_view list = import_text(info.tag, "activity.listTooLarge");
        EXPECT_NE(list, import_text(info.tag, "activity.tooLarge")) << info.tag;
        EXPECT_NE(list, import_text(info.tag, "garmin.tooLarge")) << info.tag;
        EXPECT_NE(list, import_text(info.tag, "activity.failed")) << info.tag;
        // The list text must not contain the figure 64.
        EXPECT_EQ(list.find("64"), std::string_view::npos) << info.tag;
    }
}

} // namespace
} // namespace vtc
