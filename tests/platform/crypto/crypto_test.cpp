#include "platform/crypto/crypto.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string hex(const vtc::platform::Sha256Digest& digest) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : digest) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

TEST(Sha256, KnownVectors) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hex(vtc::platform::sha256(bytes_of(c.input))), c.digest) << c.input.size();
        EXPECT_EQ(vtc::platform::sha256_hex(bytes_of(c.input)), c.digest) << c.input.size();
    }
}

TEST(Sha256, StreamingMatchesOneShotAcrossSplits) {
    std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    const auto expected = vtc::platform::sha256(bytes_of(text));
    for (std::size_t split = 0; split <= text.size(); split += 7) {
        vtc::platform::Sha256 hash;
        hash.update(bytes_of(std::string_view(text).substr(0, split)));
        hash.update(bytes_of(std::string_view(text).substr(split)));
        EXPECT_EQ(hash.finish(), expected) << split;
    }
    EXPECT_EQ(hex(expected), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(RandomBytes, FillsBuffersAndDiffers) {
    std::vector<std::uint8_t> a(64), b(64);
    ASSERT_TRUE(vtc::platform::random_bytes(a));
    ASSERT_TRUE(vtc::platform::random_bytes(b));
    EXPECT_NE(a, b);
    EXPECT_TRUE(vtc::platform::random_bytes({}));
}

} // namespace
