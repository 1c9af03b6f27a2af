// The one base64 and the one set of hexadecimal and %XX encoders of the tree.

#include "platform/base64.h"
#include "platform/hex.h"

#include <gtest/gtest.h>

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

} // namespace
} // namespace vtc::platform
