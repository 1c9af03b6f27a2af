/*
 * Tests the layout preset text format and its file helpers. write_layout_preset gives a header
 * line, then one line per entry in key order: a type letter, the quoted key and its values. It
 * returns nothing when a number could not be read back. read_layout_preset parses that text and
 * some looser forms. On refusal it sets a fixed message and leaves the caller's map as it was. The
 * file tests check saving and loading, permissions, the size limit, refusing non-finite numbers
 * and the default path under APPDATA.
 */
#include "overlay/layout/layout_preset.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sys/stat.h>

namespace {

using namespace vtc;

// Comparing the written text as well catches a sign change of zero, since the text writes -0.0 as
// "-0".
bool bitwise_equal(const LayoutPreset& a, const LayoutPreset& b) {
    // operator== on doubles would call -0 and 0 equal; the format keeps the sign.
    return write_layout_preset(a) == write_layout_preset(b) && a == b;
}

TEST(LayoutPresetText, WritesTheDocumentedBytes) {
    const LayoutPreset preset = {
        {"gauge.pace.enabled", true},
        {"style.units", std::int32_t{-3}},
        {"style.opacity", 0.8},
        {"gauge.pace.position", LayoutPosition{0.12, 0.82}},
        {"gauge.pace.value_color", LayoutColor{1, 1, 1, 1}},
        {"gauge.pace.label", std::string("Pa\"ce\\")},
        {"a.numbers", LayoutColor{0.1, 1.15, 0.00001, 1e20}},
        {"a.zero", -0.0},
    };
    // Doubles are written with enough digits to read back exactly: 0.8 becomes
    // 0.80000000000000004, while 0.12 stays 0.12. Booleans are written as 0 or 1, and quote and
    // backslash in strings are escaped.
    EXPECT_EQ(write_layout_preset(preset),
              "VTC_LAYOUT 1\n"
              "c \"a.numbers\" 0.10000000000000001 1.1499999999999999 1.0000000000000001e-05 "
              "1e+20\n"
              "d \"a.zero\" -0\n"
              "b \"gauge.pace.enabled\" 1\n"
              "s \"gauge.pace.label\" \"Pa\\\"ce\\\\\"\n"
              "p \"gauge.pace.position\" 0.12 0.81999999999999995\n"
              "c \"gauge.pace.value_color\" 1 1 1 1\n"
              "d \"style.opacity\" 0.80000000000000004\n"
              "i \"style.units\" -3\n");
}

TEST(LayoutPresetText, RoundTripsEveryAlternative) {
    // Each value kind is paired with an edge value: the smallest denormal, the largest double,
    // INT32_MIN, negative zero, thirds that need 17 digits, and strings with escapes, tabs, line
    // breaks and UTF-8.
    const LayoutPreset preset = {
        {"b", false},
        {"i", std::numeric_limits<std::int32_t>::min()},
        {"d.tiny", 5e-324},
        {"d.max", std::numeric_limits<double>::max()},
        {"d.neg", -0.0},
        {"p", LayoutPosition{-1.0 / 3.0, 2.0 / 3.0}},
        {"c", LayoutColor{0.1, 0.2, 0.3, 1.0 / 7.0}},
        {"s.empty", std::string()},
        {"s.quote\"key\\", std::string("a \"quoted\" \\ back\tslash\r")},
        // A line break inside a string must not lose the whole layout.
        {"s.lines", std::string("first\nsecond\n")},
        {"s.utf8", std::string("配速 ⛅")},
    };
    LayoutPreset read;
    // Seeded with "stale" to prove a successful read clears the message.
    std::string message = "stale";
    ASSERT_TRUE(read_layout_preset(write_layout_preset(preset).value(), read, message)) << message;
    EXPECT_TRUE(message.empty());
    EXPECT_TRUE(bitwise_equal(read, preset));
    // Needed because operator== calls -0.0 and 0.0 equal.
    EXPECT_TRUE(std::signbit(std::get<double>(read.at("d.neg"))));
}

TEST(LayoutPresetText, ReaderAcceptsItsLooserForms) {
    struct Case {
        std::string text;
        LayoutPreset expected;
    };
    // The reader accepts these looser forms: a missing final newline, blank lines, an unquoted
    // key, tabs and spaces around fields, no space after the type letter, and CRLF on entry lines.
    // It also accepts a leading plus sign and a bare string. A backslash keeps the next character,
    // so "a\b\"" reads as ab".
    const Case cases[] = {
        {"VTC_LAYOUT 1", {}},
        {"VTC_LAYOUT 1\n", {}},
        {"VTC_LAYOUT 1\n\n\n", {}},
        {"VTC_LAYOUT 1\nb gauge.pace.enabled 1\n", {{"gauge.pace.enabled", true}}},
        {"VTC_LAYOUT 1\n \t b\"k\"\t0 \r\n", {{"k", false}}},
        {"VTC_LAYOUT 1\nd \"k\" +1.5e2\r\n", {{"k", 150.0}}},
        {"VTC_LAYOUT 1\ni \"k\" +7", {{"k", std::int32_t{7}}}},
        {"VTC_LAYOUT 1\ns \"k\" bare\n", {{"k", std::string("bare")}}},
        {"VTC_LAYOUT 1\ns \"k\" \"a\\b\\\"\"\n", {{"k", std::string("ab\"")}}},
    };
    for (const auto& c : cases) {
        LayoutPreset read;
        std::string message;
        EXPECT_TRUE(read_layout_preset(c.text, read, message)) << c.text << ": " << message;
        EXPECT_EQ(read, c.expected) << c.text;
    }
}

TEST(LayoutPresetText, RefusalsLeaveTheMapUntouched) {
    struct Case {
        std::string text;
        const char* message;
    };
    // The header must be exactly "VTC_LAYOUT 1" followed by LF at the start, so a leading space or
    // a CR makes it a version error. Booleans must be 0 or 1, choices must fit int32 (2147483648
    // is one past the maximum), and numbers must be finite and in range. Trailing text and
    // repeated keys count as duplicate or malformed entries.
    const Case cases[] = {
        {"", "Unsupported layout preset version."},
        {"VTC_LAYOUT 2\n", "Unsupported layout preset version."},
        {"VTC_LAYOUT 1\r\nb \"k\" 1\r\n", "Unsupported layout preset version."},
        {" VTC_LAYOUT 1\n", "Unsupported layout preset version."},
        {"VTC_LAYOUT 1\nb\n", "Layout preset contains an invalid entry."},
        {"VTC_LAYOUT 1\nb \"\" 1\n", "Layout preset contains an invalid entry."},
        {"VTC_LAYOUT 1\nb \"k 1\n", "Layout preset contains an invalid entry."},
        {"VTC_LAYOUT 1\nb \"k\" 2\n", "Layout preset contains an invalid boolean."},
        {"VTC_LAYOUT 1\nb \"k\" -1\n", "Layout preset contains an invalid boolean."},
        {"VTC_LAYOUT 1\nb \"k\" true\n", "Layout preset contains an invalid boolean."},
        {"VTC_LAYOUT 1\ni \"k\" 2147483648\n", "Layout preset contains an invalid choice."},
        {"VTC_LAYOUT 1\ni \"k\" x\n", "Layout preset contains an invalid choice."},
        {"VTC_LAYOUT 1\nd \"k\" inf\n", "Layout preset contains an invalid number."},
        {"VTC_LAYOUT 1\nd \"k\" nan\n", "Layout preset contains an invalid number."},
        {"VTC_LAYOUT 1\nd \"k\" 1e999\n", "Layout preset contains an invalid number."},
        {"VTC_LAYOUT 1\np \"k\" 1\n", "Layout preset contains an invalid position."},
        {"VTC_LAYOUT 1\nc \"k\" 1 1 1\n", "Layout preset contains an invalid color."},
        {"VTC_LAYOUT 1\ns \"k\" \"open\n", "Layout preset contains an invalid string."},
        {"VTC_LAYOUT 1\ns \"k\"\n", "Layout preset contains an invalid string."},
        {"VTC_LAYOUT 1\nx \"k\" 1\n", "Layout preset contains an unknown value type."},
        {"VTC_LAYOUT 1\nB \"k\" 1\n", "Layout preset contains an unknown value type."},
        {"VTC_LAYOUT 1\nd \"k\" 1 2\n", "Layout preset contains a duplicate or malformed entry."},
        {"VTC_LAYOUT 1\nd \"k\" 1x\n", "Layout preset contains a duplicate or malformed entry."},
        {"VTC_LAYOUT 1\nd \"k\" 1\ni \"k\" 1\n",
         "Layout preset contains a duplicate or malformed entry."},
    };
    for (const auto& c : cases) {
        // The map is seeded with an entry so each refusal can be shown to leave it unchanged.
        LayoutPreset read = {{"kept", true}};
        std::string message;
        EXPECT_FALSE(read_layout_preset(c.text, read, message)) << c.text;
        EXPECT_EQ(message, c.message) << c.text;
        EXPECT_EQ(read, (LayoutPreset{{"kept", true}})) << c.text;
    }
}

TEST(LayoutPresetText, EntryLimit) {
    std::string text = "VTC_LAYOUT 1\n";
    for (int i = 0; i < 2048; ++i) {
        // The blank line after each entry shows that empty lines do not count towards the limit.
        text += "b \"k" + std::to_string(i) + "\" 1\n\n";
    }
    LayoutPreset read;
    std::string message;
    ASSERT_TRUE(read_layout_preset(text, read, message)) << message;
    EXPECT_EQ(read.size(), 2048u);
    // The extra line is not a valid entry, yet the count message wins, so the limit is checked
    // before a 2049th line is parsed.
    EXPECT_FALSE(read_layout_preset(text + "?\n", read, message));
    EXPECT_EQ(message, "Layout preset has too many values.");
}

TEST(LayoutPresetFile, SaveLoadAndLimits) {
    vtc::test::TempDir dir;
    // The parent folders do not exist yet; saving creates them.
    const auto path = (dir.path() / "new" / "folders" / "mine.vtclayout").string();
    const LayoutPreset preset = {{"gauge.pace.enabled", true}, {"style.opacity", 0.5}};
    std::string message = "stale";
    ASSERT_TRUE(save_layout_preset_file(path, preset, message)) << message;
    EXPECT_TRUE(message.empty());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // A saved preset can be read and written only by its owner.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    LayoutPreset read;
    ASSERT_TRUE(load_layout_preset_file(path, read, message)) << message;
    EXPECT_EQ(read, preset);

    EXPECT_FALSE(save_layout_preset_file("", preset, message));
    EXPECT_EQ(message, "Layout preset path is empty.");
    EXPECT_FALSE(load_layout_preset_file((dir.path() / "missing").string(), read, message));
    EXPECT_EQ(message, "Layout preset could not be opened.");

    // Exactly 1 MiB is read; one byte more is refused.
    std::string big = "VTC_LAYOUT 1\n";
    // Padding with newlines brings the file to exactly 1024 * 1024 bytes and keeps it a valid,
    // empty preset.
    big.resize(1024 * 1024, '\n');
    const auto big_path = dir.path() / "big.vtclayout";
    std::ofstream(big_path, std::ios::binary) << big;
    EXPECT_TRUE(load_layout_preset_file(big_path.string(), read, message)) << message;
    std::ofstream(big_path, std::ios::binary | std::ios::app) << '\n';
    EXPECT_FALSE(load_layout_preset_file(big_path.string(), read, message));
    EXPECT_EQ(message, "Layout preset is too large.");
}

TEST(LayoutPresetFile, ANumberTheReaderRefusesIsNeverWritten) {
    // One NaN from a host must not leave a file that no longer loads.
    vtc::test::TempDir dir;
    const auto path = (dir.path() / "nan.vtclayout").string();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Non-finite values are tried as a double, inside a position and inside a colour, since each
    // kind is checked on its own.
    const LayoutValue bad[] = {nan, -inf, LayoutPosition{0.5, nan}, LayoutColor{1, 1, inf, 1}};
    for (const LayoutValue& value : bad) {
        const LayoutPreset preset = {{"gauge.pace.enabled", true}, {"gauge.pace.scale", value}};
        EXPECT_FALSE(write_layout_preset(preset));
        std::string message;
        EXPECT_FALSE(save_layout_preset_file(path, preset, message));
        EXPECT_EQ(message, "Layout preset contains an invalid number.");
        // A refused save leaves no file behind, not even an empty one.
        EXPECT_FALSE(std::filesystem::exists(path));
    }
}

TEST(LayoutPresetFile, DefaultPathFollowsThePerUserFolder) {
    const char* old = std::getenv("APPDATA");
    // The old value is copied before setenv, because the pointer getenv returned may not survive
    // the change. It is restored afterwards so later tests see the original folder.
    const std::string saved = old ? old : "";
    ::setenv("APPDATA", "/users/me/appdata", 1);
    EXPECT_EQ(default_layout_preset_path(), "/users/me/appdata/Velotrace/default.vtclayout");
    if (old) {
        ::setenv("APPDATA", saved.c_str(), 1);
    } else {
        ::unsetenv("APPDATA");
    }
}

} // namespace
