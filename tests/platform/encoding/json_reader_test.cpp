#include "platform/encoding/json_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using vtc::platform::JsonReader;
using vtc::platform::JsonRules;
using vtc::platform::JsonStrings;

constexpr JsonRules kStrict{JsonStrings::strict, 2, 8, false};
constexpr JsonRules kLenient{JsonStrings::lenient, 2, 8, true};

struct StringCase {
    std::string json;
    bool strict_ok;
    std::string strict_text;
    bool lenient_ok;
    std::string lenient_text;
};

// The two string rules side by side on the same text.
TEST(JsonReaderStrings, StrictAndLenientRules) {
    const std::string replacement = "\xEF\xBF\xBD"; // U+FFFD
    const StringCase cases[] = {
        {R"("a\"\\\/\b\f\n\r\t")", true, "a\"\\/\b\f\n\r\t", true, "a\"\\/\b\f\n\r\t"},
        {R"("\u00e9\u4E2D")", true, "\xC3\xA9\xE4\xB8\xAD", true, "\xC3\xA9\xE4\xB8\xAD"},
        // A pair of escapes is one four-byte character (U+1F600).
        {R"("\ud83d\ude00")", true, "\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        // A lone high surrogate: refused, or U+FFFD with what follows read on its own.
        {R"("\ud83dx")", false, "", true, replacement + "x"},
        {R"("\ud83d\u0041")", false, "", true, replacement + "A"},
        {R"("\ude00")", false, "", true, replacement},
        // Raw bytes: strict UTF-8, or kept as they are.
        {"\"\xC3\xA9\"", true, "\xC3\xA9", true, "\xC3\xA9"},
        {"\"\xFF\xC3\"", false, "", true, "\xFF\xC3"},
        {"\"\xED\xA0\x80\"", false, "", true, "\xED\xA0\x80"},
        // Both refuse control characters, unknown escapes, bad hex and a missing quote.
        {"\"a\nb\"", false, "", false, ""},
        {R"("\q")", false, "", false, ""},
        {R"("\u12G4")", false, "", false, ""},
        {R"("abc)", false, "", false, ""},
    };
    for (const auto& c : cases) {
        std::string text;
        JsonReader strict(c.json, kStrict);
        EXPECT_EQ(strict.read_string(text), c.strict_ok) << c.json;
        if (c.strict_ok) {
            EXPECT_EQ(text, c.strict_text) << c.json;
            EXPECT_TRUE(strict.at_end()) << c.json;
        }
        JsonReader lenient(c.json, kLenient);
        EXPECT_EQ(lenient.read_string(text), c.lenient_ok) << c.json;
        if (c.lenient_ok) {
            EXPECT_EQ(text, c.lenient_text) << c.json;
            EXPECT_TRUE(lenient.at_end()) << c.json;
        }
    }
}

TEST(JsonReaderStrings, CapCountsDecodedBytes) {
    std::string text;
    // Six escapes decode to six bytes.
    EXPECT_TRUE(
        JsonReader(R"("\u0041\u0042\u0043\u0044\u0045\u0046")", kStrict).read_string(text, 6));
    EXPECT_EQ(text, "ABCDEF");
    EXPECT_FALSE(JsonReader(R"("ABCDEFG")", kStrict).read_string(text, 6));
    // "é" is two bytes.
    EXPECT_FALSE(JsonReader("\"ABCDE\xC3\xA9\"", kStrict).read_string(text, 6));
}

TEST(JsonReaderNumbers, GrammarAndValues) {
    struct Case {
        std::string json;
        bool ok;
        double value;
    };
    const Case cases[] = {
        {"0", true, 0.0},      {" -12.5e1", true, -125.0}, {"1E+2", true, 100.0},
        {"1e-400", true, 0.0}, // underflow reads as zero
        {"1e400", false, 0},   {"01", false, 0},           {"+1", false, 0},
        {"1.", false, 0},      {".5", false, 0},           {"1e", false, 0},
        {"-", false, 0},
    };
    for (const auto& c : cases) {
        double value = -1.0;
        EXPECT_EQ(JsonReader(c.json, kStrict).read_number(value), c.ok) << c.json;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.json;
        }
    }
    double negative_zero = 1.0;
    ASSERT_TRUE(JsonReader("-1e-400", kStrict).read_number(negative_zero));
    EXPECT_TRUE(std::signbit(negative_zero));
}

TEST(JsonReaderNumbers, UnsignedIsDigitsOnly) {
    struct Case {
        std::string json;
        bool ok;
        std::uint64_t value;
    };
    const Case cases[] = {
        {"0", true, 0},
        {"18446744073709551615", true, 18446744073709551615u},
        {"18446744073709551616", false, 0},
        {"007", false, 0},
        {"-1", false, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t value = 99;
        EXPECT_EQ(JsonReader(c.json, kStrict).read_unsigned(value), c.ok) << c.json;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.json;
        }
    }
    // The digits end where the grammar of an unsigned number does; the caller sees the rest.
    std::uint64_t value = 0;
    JsonReader fraction("1.5", kStrict);
    ASSERT_TRUE(fraction.read_unsigned(value));
    EXPECT_EQ(value, 1u);
    EXPECT_FALSE(fraction.at_end());
}

TEST(JsonReaderSkip, DepthStringCapAndNumbers) {
    struct Case {
        std::string json;
        bool strict_ok;
        bool lenient_ok;
    };
    const Case cases[] = {
        {R"({"a":[true,false,null,"s",-1.5e-3,{}],"b":[]})", true, true},
        {"[[1]]", true, true},     // depth 2 is allowed
        {"[[[]]]", true, true},    // an empty container at depth 2 has nothing deeper
        {"[[[1]]]", false, false}, // depth 3 is not
        {R"({"12345678":1})", true, true},
        {R"({"123456789":1})", false, false}, // a skipped key longer than 8 bytes
        {R"(["123456789"])", false, false},
        {"[1e999]", true, false}, // only the lenient rules convert skipped numbers
        {"[1,]", false, false},
        {R"({"a"})", false, false},
        {"tru", false, false},
    };
    for (const auto& c : cases) {
        JsonReader strict(c.json, kStrict);
        EXPECT_EQ(strict.skip_value() && strict.at_end(), c.strict_ok) << c.json;
        JsonReader lenient(c.json, kLenient);
        EXPECT_EQ(lenient.skip_value() && lenient.at_end(), c.lenient_ok) << c.json;
    }
}

} // namespace
