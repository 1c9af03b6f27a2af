/*
 * Checks how the UI language is chosen and used: the translation table's shape and contents, key
 * lookup with fallbacks, the menu and weather-code mappings, and how a language is read from a
 * host tag, a host log line, an environment variable or log files under a temporary home. The
 * table tests walk every row through internal::translation_cell, with column 0 holding the English
 * key and columns 1 to 7 the translations. The ResolveLanguage fixture gives resolve_ui_language a
 * lookup over its own env map instead of the process environment. Each of its tests therefore
 * controls HOME and VTC_RESOLVE_LANGUAGE alone, and starts from an empty home.
 */
#include "i18n/ui_language.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace vtc;

TEST(TranslationTable, EveryRowIsCompleteUniqueAndKeepsItsPlaceholders) {
    // printf conversions, and line breaks, must survive translation unchanged.
    auto conversions = [](std::string_view text) {
        std::vector<std::string> found;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (text[i] != '%') {
                continue;
            }
            // Skips flag, width and precision characters, and records a conversion only when a
            // letter follows them. For example, in "Ready: %.1f s", j passes '.' and '1' and stops
            // at 'f', so "%.1f" is recorded and i jumps to the 'f'. A '%' followed by anything
            // else records nothing.
            std::size_t j = i + 1;
            while (j < text.size() &&
                   std::string_view("-+ #0123456789.").find(text[j]) != std::string_view::npos) {
                ++j;
            }
            if (j < text.size() && std::isalpha(static_cast<unsigned char>(text[j]))) {
                found.emplace_back(text.substr(i, j + 1 - i));
                i = j;
            }
        }
        // Appends the newline count as a last element, so a cell that gains or loses a line break
        // fails the same equality check as a cell that drops a conversion.
        found.push_back(std::to_string(std::count(text.begin(), text.end(), '\n')));
        return found;
    };
    // Pins the row count, so adding or removing a row must also update this number.
    ASSERT_EQ(internal::translation_row_count(), 388u);
    std::set<std::string_view> keys;
    for (std::size_t row = 0; row < internal::translation_row_count(); ++row) {
        const auto key = internal::translation_cell(row, kUiEnglish);
        // Keys are string_views into the table, so a second row with the same English text fails
        // the insert and is reported here.
        EXPECT_TRUE(keys.insert(key).second) << "duplicate key: " << key;
        // Column 0 is included, so an empty English key also fails the emptiness check, and each
        // key trivially matches its own conversions.
        for (UiLanguage column = 0; column < 8; ++column) {
            const auto cell = internal::translation_cell(row, column);
            EXPECT_FALSE(cell.empty()) << row << "/" << column;
            EXPECT_EQ(conversions(cell), conversions(key)) << key << " / " << cell;
        }
    }
}

TEST(TranslationTable, CellsThatKeepTheEnglishWordAreThoseTheLanguageShares) {
    // These words are the same in the language (or, "OK", used as they are); every other cell
    // differs from its key, so a copied English text stands out.
    const std::set<std::pair<UiLanguage, std::string_view>> same = {
        {kUiJapanese, "OK"},     {kUiGerman, "OK"},        {kUiFrench, "OK"},
        {kUiItalian, "OK"},      {kUiGerman, "Status"},    {kUiGerman, "Layout"},
        {kUiGerman, "Wind"},     {kUiGerman, "Route"},     {kUiGerman, "Position"},
        {kUiGerman, "Version"},  {kUiGerman, "Dashboard"}, {kUiFrench, "Distance"},
        {kUiFrench, "Calories"}, {kUiFrench, "Version"},   {kUiFrench, "Cadence"},
        {kUiFrench, "Altitude"}, {kUiFrench, "Minutes"},   {kUiFrench, "Position"},
        {kUiFrench, "Portrait"}, {kUiFrench, "Compact"},   {kUiItalian, "Layout"},
    };
    std::set<std::pair<UiLanguage, std::string_view>> found;
    for (std::size_t row = 0; row < internal::translation_row_count(); ++row) {
        const auto key = internal::translation_cell(row, kUiEnglish);
        // Starts at column 1 to skip English itself. Every translated cell equal to its key is
        // collected, and the set must equal the listed exceptions exactly. A newly copied English
        // text fails, and so does an exception whose cell has since been translated.
        for (UiLanguage column = 1; column < 8; ++column) {
            if (internal::translation_cell(row, column) == key) {
                found.insert({column, key});
            }
        }
    }
    EXPECT_EQ(found, same);
}

TEST(Translate, LooksUpExactKeysAndFallsBackToTheKey) {
    struct Case {
        UiLanguage language;
        std::string_view key;
        std::string_view expected;
    };
    // Lookup is exact. An out-of-range language (9 or -1), English, a lower-case key, and a key
    // missing its trailing space all come back unchanged as the key. A shared word such as
    // "Distance" in French also returns unchanged, because its cell equals the key.
    const Case cases[] = {
        {kUiFrench, "Pace", "Allure"},
        {kUiKorean, "Ready: %.1f s", "준비: %.1f초"},
        {kUiSimplifiedChinese, "New version: ", "发现新版本："},
        {kUiTraditionalChinese, "Follow Resolve", "跟隨 Resolve"},
        {kUiJapanese, "OK", "OK"},
        {kUiFrench, "Distance", "Distance"},
        {9, "Pace", "Pace"},
        {-1, "Pace", "Pace"},
        {kUiEnglish, "Pace", "Pace"},
        {kUiJapanese, "pace", "pace"},
        {kUiGerman, "New version:", "New version:"}, // the trailing space is part of the key
        {kUiGerman, "Not a key", "Not a key"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(translate(c.language, c.key), c.expected) << c.language << " " << c.key;
    }
}

TEST(Translate, FallbackAndStockTexts) {
    // "Distance" is spelled alike in French, so the fallback's translation stands in.
    EXPECT_EQ(translate_or_fallback(kUiFrench, "Distance", "Weather update failed."),
              std::string(translate(kUiFrench, "Weather update failed.")));
    EXPECT_EQ(translate_or_fallback(kUiGerman, "Distance", "Weather update failed."), "Distanz");
    EXPECT_EQ(translate_or_fallback(kUiEnglish, "odd", "Weather update failed."), "odd");
    EXPECT_EQ(translate_or_fallback(kUiItalian, "odd", "Weather update failed."),
              "Aggiornamento meteo non riuscito.");

    // The current text is replaced by the key's translation when it is empty or still equals the
    // stock default "PACE". Any other text is taken as the user's own and kept. In English, an
    // empty text stays empty.
    EXPECT_EQ(localized_default_text(kUiGerman, "Pace", "PACE", "PACE"), "Tempo");
    EXPECT_EQ(localized_default_text(kUiGerman, "Pace", "", "PACE"), "Tempo");
    EXPECT_EQ(localized_default_text(kUiGerman, "Pace", "Mine", "PACE"), "Mine");
    EXPECT_EQ(localized_default_text(kUiEnglish, "Pace", "", "PACE"), "");
}

TEST(Languages, OptionAndWeatherCodes) {
    // Menu options 1 to 8 map to languages. Option 0 and out-of-range options such as 12 follow
    // the current UI language. An unknown language gets the weather code "en".
    EXPECT_EQ(label_language_from_option(3), kUiEnglish);
    EXPECT_EQ(label_language_from_option(1), kUiSimplifiedChinese);
    EXPECT_EQ(label_language_from_option(8), kUiKorean);
    EXPECT_EQ(label_language_from_option(0), current_ui_language());
    EXPECT_EQ(label_language_from_option(12), current_ui_language());
    EXPECT_EQ(weather_language_code(kUiKorean), "kr");
    EXPECT_EQ(weather_language_code(kUiTraditionalChinese), "zh_tw");
    EXPECT_EQ(weather_language_code(42), "en");
}

TEST(Languages, MenuListsEachLanguageOnceInItsOwnName) {
    // Slot i holds the name for menu option i+1, so the final comparison checks menu order as well
    // as names. A duplicate option would overwrite one slot and leave another empty, and the
    // comparison would fail.
    std::vector<std::string_view> menu(kUiLanguageCount);
    for (const UiLanguageInfo& info : kUiLanguages) {
        ASSERT_GE(info.menu_option, 1) << info.tag;
        ASSERT_LE(info.menu_option, kUiLanguageCount) << info.tag;
        menu[static_cast<std::size_t>(info.menu_option - 1)] = info.menu_name;
        EXPECT_EQ(label_language_from_option(info.menu_option), info.language) << info.tag;
    }
    EXPECT_EQ(menu, (std::vector<std::string_view>{"简体中文", "繁體中文", "English", "日本語",
                                                   "Deutsch", "Français", "Italiano", "한국어"}));
    EXPECT_FALSE(is_translated_language(kUiEnglish));
    EXPECT_TRUE(is_translated_language(kUiKorean));
    // kUiLanguageCount is one past the last language and counts as untranslated.
    EXPECT_FALSE(is_translated_language(kUiLanguageCount));
}

TEST(HostLanguage, TagsMapToLanguages) {
    // Values are language indices, with 0 meaning English. Both '-' and '_' separators are
    // accepted. A three-letter code, a Latin-script Japanese tag, zh-Hant-MO and unsupported
    // languages all give 0. Plain zh and zh_SG give 1, while zh_TW and zh-Hant-HK give 2.
    const std::map<std::string, UiLanguage> cases = {
        {"ja", 3},    {"ja-JP", 3},      {"ja_JP", 3}, {"ja-Latn", 0},    {"de-AT", 4},
        {"deu", 0},   {"fr_CA", 5},      {"it", 6},    {"ko_KR", 7},      {"zh", 1},
        {"zh_SG", 1}, {"zh-Hans-CN", 1}, {"zh_TW", 2}, {"zh-Hant-HK", 2}, {"zh-Hant-MO", 0},
        {"en-US", 0}, {"es", 0},
    };
    for (const auto& [tag, language] : cases) {
        EXPECT_EQ(internal::ui_language_from_host_tag(tag), language) << tag;
    }
}

TEST(HostLanguage, LogLines) {
    // p is a timestamped line prefix, so the cases below also show that the marker is found after
    // other text on the same line.
    const std::string p = "12:00:00 | UI language is set to \"";
    struct Case {
        std::string log;
        UiLanguage expected;
    };
    // The tag must be followed directly by '".' and then the line end, an optional '\r' being
    // allowed. A trailing space, extra text or a space before the dot rejects the line. Among
    // several lines, a later well-formed line decides, even with an unsupported tag like "es"
    // giving 0, while a malformed "bad tag" line is passed over. "Auto" gives 0 unless a system
    // language follows. Overlong tags and a line longer than 1024 bytes also give 0.
    const Case cases[] = {
        {p + "ja_JP\".", 3},
        {p + "de\".\r", 4},
        {p + "de\". ", 0},
        {p + "de\".x", 0},
        {p + "de\" .", 0},
        {p + "de\".\n" + p + "fr\".", 5},
        {p + "de\".\n" + p + "es\".", 0},
        {p + "de\".\n" + p + "bad tag\".", 4},
        {p + "Auto\".", 0},
        {p + "Auto\", and system language is \"zh_HK\".", 2},
        {p + "Auto\", and system language is \"zh_HK\". ", 0},
        {p + "auto\".", 0},
        {p + std::string(32, 'd') + "\".", 0},
        {p + std::string(33, 'd') + "\".", 0},
        {p + "de.AT\".", 0},
        {std::string(1024 - 26 - p.size() + 26, 'x') + p + "ko\".", 0},
        {"UI language is set to \"it\".", 6},
        {"no language here", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(internal::language_from_host_log(c.log), c.expected) << c.log;
    }
    // Exactly 1024 bytes still counts; one more is skipped.
    const std::string tail = "UI language is set to \"ko\".";
    EXPECT_EQ(internal::language_from_host_log(std::string(1024 - tail.size(), ' ') + tail), 7);
    EXPECT_EQ(internal::language_from_host_log(std::string(1025 - tail.size(), ' ') + tail), 0);
}

class ResolveLanguage : public testing::Test {
protected:
    // Each test gets a fresh temporary home. The logs path under it is only computed here; nothing
    // is created until write_log runs, so tests start with no logs.
    vtc::test::TempDir home;
    std::map<std::string, std::string> env{{"HOME", home.path().string()}};
    std::filesystem::path logs = home.path() / ".local/share/DaVinciResolve/logs";

    UiLanguage resolve() {
        // Answers from the env map only and returns nullptr for any name not in it. c_str() points
        // into the map, which outlives the call.
        return internal::resolve_ui_language([this](const char* name) -> const char* {
            auto it = env.find(name);
            return it == env.end() ? nullptr : it->second.c_str();
        });
    }
    void write_log(const char* name, const std::string& text) {
        // Creates the directory on demand, then truncates and rewrites the whole file. Binary mode
        // keeps the bytes exactly as given, '\r' included.
        std::filesystem::create_directories(logs);
        std::ofstream(logs / name, std::ios::binary) << text;
    }
};

TEST_F(ResolveLanguage, EnvironmentVariableWinsExactly) {
    write_log("davinci_resolve.log", "UI language is set to \"ja\".\n");
    // The variable is matched exactly, case and separator included. Even with a log that says "ja"
    // present, an unrecognised or empty value gives 0 rather than falling through to the log.
    const std::map<std::string, UiLanguage> cases = {{"zh-Hant", 2}, {"ko", 7},    {"ZH-HANT", 0},
                                                     {"zh_Hant", 0}, {"ko-KR", 0}, {"", 0}};
    for (const auto& [value, language] : cases) {
        env["VTC_RESOLVE_LANGUAGE"] = value;
        EXPECT_EQ(resolve(), language) << value;
    }
}

TEST_F(ResolveLanguage, FirstNonEmptyLogDecides) {
    // With no logs at all the answer is English. The .log file is consulted before the debug .txt
    // file, but an empty .log is passed over. A non-empty .log without a language line still
    // decides, and gives English.
    EXPECT_EQ(resolve(), kUiEnglish);
    write_log("ResolveDebug.txt", "UI language is set to \"ja\".\n");
    EXPECT_EQ(resolve(), kUiJapanese);
    write_log("davinci_resolve.log", "");
    EXPECT_EQ(resolve(), kUiJapanese);
    write_log("davinci_resolve.log", "started\n");
    EXPECT_EQ(resolve(), kUiEnglish);
}

TEST_F(ResolveLanguage, AFifoWhereTheLogShouldBeIsPassedOverWithoutWaiting) {
    std::filesystem::create_directories(logs);
    const auto fifo = logs / "davinci_resolve.log";
    // The FIFO takes the place of the .log file. Opening a FIFO for reading blocks until a writer
    // appears, so the resolver must pass it over by type before opening it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    write_log("ResolveDebug.txt", "UI language is set to \"ja\".\n");
    // Runs the resolver on another thread so that a hang shows up as a timeout instead of blocking
    // the test run.
    auto answer = std::async(std::launch::async, [this] { return resolve(); });
    if (answer.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // A writer opening the FIFO ends the reader's wait, so that the test can end.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) {
            ::close(fd);
        }
        FAIL() << "waited for a writer on the FIFO";
    }
    EXPECT_EQ(answer.get(), kUiJapanese);
}

TEST_F(ResolveLanguage, ReadsOnlyTheLastFourMebibytes) {
    const std::string line = "UI language is set to \"de\".\n";
    const std::size_t limit = 4 * 1024 * 1024;
    // limit is 4 MiB, the size of the tail that is read. Here the line plus padding is exactly
    // 4194304 bytes, so the whole line, starting at byte 0, is inside the tail.
    write_log("davinci_resolve.log", line + std::string(limit - line.size(), '.'));
    EXPECT_EQ(resolve(), kUiGerman);
    // One byte more and the line's first byte falls outside the tail.
    write_log("davinci_resolve.log", line + std::string(limit - line.size() + 1, '.'));
    // read_file_tail returns exactly limit bytes of the 4194305-byte file. The dropped byte is the
    // line's 'U', so the line no longer matches and the answer is English.
    EXPECT_EQ(internal::read_file_tail(logs / "davinci_resolve.log").size(), limit);
    EXPECT_EQ(resolve(), kUiEnglish);
}

} // namespace
