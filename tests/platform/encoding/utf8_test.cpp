/*
 * Checks the UTF-8 helpers against fixed inputs. It covers validating whole strings, decoding into
 * UTF-32 a whole string or one sequence at a time, and encoding single code points by appending.
 * The encoder's output is fed back to the validator, so the two must agree on what well-formed
 * text is.
 */
#include "platform/encoding/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf8, ValidationTable) {
    struct Case {
        std::string text;
        bool valid;
    };
    // The NUL case is built with an explicit length of 3, since a literal alone would end the
    // string at the embedded zero byte.
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xC3\xA9t\xC3\xA9", true},        // été
        {"\xE4\xB8\xAD\xE6\x96\x87", true}, // 中文
        {"\xF0\x9F\x8C\xA7", true},         // U+1F327
        {"\xF4\x8F\xBF\xBF", true},         // U+10FFFF
        {std::string("a\0b", 3), true},     // NUL is a valid code point
        {"\xC0\xAF", false},                // overlong '/'
        {"\xE0\x80\xAF", false},            // overlong, 3 bytes
        {"\xF0\x80\x80\xAF", false},        // overlong, 4 bytes
        {"\xED\xA0\x80", false},            // U+D800 surrogate
        {"\xF4\x90\x80\x80", false},        // above U+10FFFF
        {"\xF5\x80\x80\x80", false},        // invalid lead
        {"\x80", false},                    // stray continuation
        {"\xC3", false},                    // truncated
        {"\xE4\xB8", false},                // truncated
        {"\xE4\x28\xAD", false},            // bad continuation
        {"\xFF", false},
    };
    for (const auto& c : cases) {
        // PrintToString names the failing input byte by byte, as most cases are not printable
        // text.
        EXPECT_EQ(vtc::platform::is_valid_utf8(c.text), c.valid) << testing::PrintToString(c.text);
    }
}

TEST(Utf8, DecodesCodePointsAndStopsAtTheFirstBadSequence) {
    std::u32string out;
    EXPECT_TRUE(vtc::platform::decode_utf8("A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8C\xA7", out));
    EXPECT_EQ(out, (std::u32string{U'A', U'\u00E9', U'\u4E2D', U'\U0001F327'}));
    // Only the result is checked; what out holds after a failure is left open here.
    EXPECT_FALSE(vtc::platform::decode_utf8("ok\xC0\xAF", out));

    // Starting at 1 skips the leading ASCII byte, so the call reads the sequence that begins at
    // index 1.
    std::size_t pos = 1;
    char32_t code_point = 0;
    EXPECT_FALSE(vtc::platform::decode_utf8_char("a\xE4\xB8", pos, code_point));
    EXPECT_EQ(pos, 1u); // nothing consumed on failure
    EXPECT_TRUE(vtc::platform::decode_utf8_char("a\xE4\xB8\xAD", pos, code_point));
    // The three-byte sequence at indexes 1 to 3 was read whole, leaving pos just past it.
    EXPECT_EQ(pos, 4u);
    EXPECT_EQ(code_point, U'\u4E2D');
}

TEST(Utf8, AppendsCodePointsAndRefusesNonCharacters) {
    std::string out;
    for (char32_t c : {U'A', U'\u00E9', U'\u4E2D', U'\U0001F327', U'\U0010FFFF'}) {
        EXPECT_TRUE(vtc::platform::append_utf8(out, c));
    }
    EXPECT_EQ(out, "A\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x8C\xA7\xF4\x8F\xBF\xBF");
    EXPECT_TRUE(vtc::platform::is_valid_utf8(out));
    for (char32_t c : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
        EXPECT_FALSE(vtc::platform::append_utf8(out, c));
    }
    // The five accepted code points give 1 + 2 + 3 + 4 + 4 = 14 bytes, so each refused one
    // appended nothing.
    EXPECT_EQ(out.size(), 14u);
}

} // namespace
