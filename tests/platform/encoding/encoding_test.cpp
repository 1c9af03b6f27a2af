// The one base64 and the one set of hexadecimal, %XX and UUID encoders of the tree.

#include "platform/encoding/base64.h"
#include "platform/encoding/hex.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace vtc::platform {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(Base64, EncodesAndDecodesEveryTailLength) {
    const struct {
        std::string raw;
        std::string text;
    } cases[] = {{"", ""},
                 {"A", "QQ=="},
                 {"AB", "QUI="},
                 {"ABC", "QUJD"},
                 {"ABCD", "QUJDRA=="},
                 {"\xff\xfe\xfd", "//79"},
                 {"ab", "YWI="}, // RFC 4648 section 10 and HTTP basic credentials
                 {"PELTRO_HUSKAVY_QUIBEX_ZAV_OT:", "UEVMVFJPX0hVU0tBVllfUVVJQkVYX1pBVl9PVDo="}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(bytes_of(c.raw)), c.text);
        EXPECT_EQ(base64_length(c.raw.size()), c.text.size());
        std::vector<std::uint8_t> out;
        ASSERT_TRUE(base64_decode(c.text, c.raw.size(), out)) << c.text;
        EXPECT_EQ(out, bytes_of(c.raw));
    }
}

TEST(Base64, UrlAlphabetWithoutPadding) {
    // RFC 7636, appendix B: these 32 bytes give this code verifier.
    const std::vector<std::uint8_t> verifier_bytes = {
        116, 24,  223, 180, 151, 153, 224, 37,  79, 250, 96, 125, 216, 173, 187, 186,
        22,  212, 37,  77,  105, 214, 191, 240, 91, 88,  5,  88,  83,  132, 141, 121};
    EXPECT_EQ(base64_encode(verifier_bytes, Base64::url),
              "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk");
    EXPECT_EQ(base64_encode(bytes_of("\xFB\xFF"), Base64::url), "-_8");
    EXPECT_EQ(base64_encode(bytes_of("\xFB\xFF"), Base64::standard), "+/8=");
    EXPECT_EQ(base64_encode(bytes_of("A"), Base64::url), "QQ");
}

TEST(Base64, RefusesNonCanonicalText) {
    const struct {
        std::string text;
        std::size_t expected;
    } cases[] = {
        {"QR==", 1},     // spare bits set
        {"Q===", 1},     // "=" third without a decodable second byte
        {"QQ=A", 1},     // "=" third needs "=" fourth
        {"QUJ=", 2},     // spare bits of the third character
        {"QQ==QUFB", 4}, // padding before the last group
        {"QQ*=", 1},     // outside the alphabet
        {"-_8=", 2},     // the URL-safe alphabet is not the standard one
        {"QQ==", 2},     // too few bytes for the length
        {"QQ=", 1},      // wrong length
        {"QUJD\n", 3},   // no line breaks inside
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> out;
        EXPECT_FALSE(base64_decode(c.text, c.expected, out)) << c.text;
    }
    std::vector<std::uint8_t> untouched{1, 2, 3};
    EXPECT_FALSE(base64_decode("QQ", 1, untouched));
    EXPECT_EQ(untouched, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(HexAndPercent, Sha256TextIsSixtyFourLowerCaseDigits) {
    // The digest of no bytes, as the tree writes digests.
    const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {empty, true},
        {std::string(64, '0'), true},
        {std::string(64, 'f'), true},
        {empty.substr(0, 63), false},
        {empty + "5", false},
        {"E" + empty.substr(1), false},
        {empty.substr(0, 63) + "g", false},
        {empty.substr(0, 63) + " ", false},
        {empty.substr(0, 62) + "\xC3\xA9", false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_sha256_hex(c.text), c.valid) << c.text;
    }
}

TEST(HexAndPercent, Encoders) {
    EXPECT_EQ(lower_hex(bytes_of(std::string("\x00\x0F\xA0\xFF", 4))), "000fa0ff");
    EXPECT_EQ(lower_hex({}), "");
    EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
    EXPECT_EQ(percent_encode(" +/?&=%#"), "%20%2B%2F%3F%26%3D%25%23");
    EXPECT_EQ(percent_encode(std::string("\x00\x7F\xFF", 3)), "%00%7F%FF");
    EXPECT_EQ(percent_encode("a b/~\xC3\xA9-._AZ09"), "a%20b%2F~%C3%A9-._AZ09");
    // What the encoder makes, the one decoder takes back.
    const std::string text = "state=cr:vtc:\xC3\xA9 &x";
    EXPECT_EQ(percent_decode_if(percent_encode(text), [](char) { return true; }), text);
}

TEST(Uuid, TextInEitherCaseAndTheRandomMarks) {
    using Uuid = std::array<std::uint8_t, 16>;
    const Uuid counting{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                        0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F};
    const Uuid falling{0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87,
                       0x78, 0x69, 0x5A, 0x4B, 0x3C, 0x2D, 0x1E, 0x0F};
    Uuid zeros{};
    Uuid ones{};
    ones.fill(0xFF);
    Uuid marked_falling = falling;
    mark_random_uuid(zeros);
    mark_random_uuid(ones);
    mark_random_uuid(marked_falling);
    const struct {
        Uuid uuid;
        HexCase digits;
        std::string text;
    } cases[] = {
        {counting, HexCase::lower, "00010203-0405-0607-0809-0a0b0c0d0e0f"},
        {counting, HexCase::upper, "00010203-0405-0607-0809-0A0B0C0D0E0F"},
        {falling, HexCase::lower, "f0e1d2c3-b4a5-9687-7869-5a4b3c2d1e0f"},
        // Version 4 in the high half of byte 6, the variant's 10 in the top bits of byte 8.
        {zeros, HexCase::lower, "00000000-0000-4000-8000-000000000000"},
        {ones, HexCase::upper, "FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF"},
        {marked_falling, HexCase::lower, "f0e1d2c3-b4a5-4687-b869-5a4b3c2d1e0f"},
    };
    for (const auto& c : cases) {
        std::array<char, kUuidTextSize> text{};
        write_uuid_text(c.uuid, c.digits, text);
        EXPECT_EQ(std::string(text.data(), text.size()), c.text);
    }
}

} // namespace
} // namespace vtc::platform
