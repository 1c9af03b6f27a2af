#pragma once

// Encodings written out here for the fakes, independent of the product's own.

#include <openssl/sha.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace vtc::test {

inline std::string base64url(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string encoded;
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : bytes) {
        bits = (bits << 8) | static_cast<unsigned char>(c);
        held += 8;
        while (held >= 6) {
            held -= 6;
            encoded += kAlphabet[(bits >> held) & 0x3F];
        }
    }
    if (held > 0) {
        encoded += kAlphabet[(bits << (6 - held)) & 0x3F];
    }
    return encoded;
}

inline std::string sha256_of(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof(digest));
}

// An unsigned token in JWT form with this payload.
inline std::string jwt(std::string_view payload) {
    return "eyJhbGciOiJub25lIn0." + base64url(payload) + ".signature";
}

} // namespace vtc::test
