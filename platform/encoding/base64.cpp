/*
 * Converts between bytes and RFC 4648 base64 text using two 64-character alphabets and reverse
 * tables built at compile time. The encoder feeds bytes into a bit accumulator, emits a character
 * whenever six bits are held, and pads standard output with '='. The strict decoder reads whole
 * groups of four standard-alphabet characters and must produce exactly the requested byte count.
 * The URL-safe decoder runs the accumulator the other way, eight bits at a time.
 */
#include "platform/encoding/base64.h"

#include <array>

namespace vtc::platform {

namespace {

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Every byte outside the alphabet maps to -1, so '=' and any stray character look up as invalid;
// the alphabet's 64 characters map to their indexes 0..63.
constexpr std::array<std::int8_t, 256> make_decode_table(const char* alphabet) {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) {
        v = -1;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}
constexpr auto kDecode = make_decode_table(kStandard);
constexpr auto kDecodeUrl = make_decode_table(kUrl);

} // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes, Base64 form) {
    const char* alphabet = form == Base64::url ? kUrl : kStandard;
    std::string out;
    out.reserve(static_cast<std::size_t>(base64_length(bytes.size())));
    std::uint32_t bits = 0;
    int held = 0;
    for (const std::uint8_t byte : bytes) {
        // Only the low bits are ever read: held drops below 6 after each inner loop, so bits
        // shifted past the top of the 32-bit word do not matter.
        bits = (bits << 8) | byte;
        held += 8;
        while (held >= 6) {
            held -= 6;
            out += alphabet[(bits >> held) & 0x3F];
        }
    }
    if (held > 0) {
        // Leftover bits are moved up to a full sextet with zero bits below them. For the single
        // byte 0x4D, 'T' (0x4D >> 2 = 19) is emitted, two bits remain, and (0x4D << 4) & 0x3F = 16
        // gives 'Q'; padding then makes "TQ==".
        out += alphabet[(bits << (6 - held)) & 0x3F];
    }
    if (form == Base64::standard) {
        out.append((4 - out.size() % 4) % 4, '=');
    }
    return out;
}

bool base64_decode(std::string_view text, std::size_t expected, std::vector<std::uint8_t>& out) {
    // The length test alone does not fix the byte count. With expected 2, "TQ==" passes here but
    // decodes to one byte and fails the final size check.
    if (text.size() != base64_length(expected)) {
        return false;
    }
    out.clear();
    out.reserve(expected);
    const std::size_t groups = text.size() / 4;
    for (std::size_t g = 0; g < groups; ++g) {
        const bool last = g + 1 == groups;
        const auto* p = reinterpret_cast<const unsigned char*>(text.data() + 4 * g);
        const int a = kDecode[p[0]];
        const int b = kDecode[p[1]];
        if (a < 0 || b < 0) {
            return false;
        }
        // '=' looks up as -1, so padding is tested before the third and fourth characters are
        // looked up. The unused low bits of b must be zero so that each byte string has only one
        // accepted text.
        if (p[2] == '=') {
            if (!last || p[3] != '=' || (b & 0x0F) != 0) {
                return false;
            }
            out.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
            continue;
        }
        const int c = kDecode[p[2]];
        if (c < 0) {
            return false;
        }
        if (p[3] == '=') {
            if (!last || (c & 0x03) != 0) {
                return false;
            }
            out.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
            out.push_back(static_cast<std::uint8_t>(((b & 0x0F) << 4) | (c >> 2)));
            continue;
        }
        const int d = kDecode[p[3]];
        if (d < 0) {
            return false;
        }
        out.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
        out.push_back(static_cast<std::uint8_t>(((b & 0x0F) << 4) | (c >> 2)));
        out.push_back(static_cast<std::uint8_t>(((c & 0x03) << 6) | d));
    }
    return out.size() == expected;
}

std::optional<std::string> base64url_decode(std::string_view text) {
    std::string out;
    // Bits short of a byte are dropped: "TQ" gives 0x4D and discards four bits. '+' and '/' have
    // no entry in the URL table, so standard-alphabet text fails.
    out.reserve(text.size() * 3 / 4);
    std::uint32_t bits = 0;
    int held = 0;
    for (const char c : text) {
        if (c == '=') {
            break;
        }
        const int value = kDecodeUrl[static_cast<unsigned char>(c)];
        if (value < 0) {
            return std::nullopt;
        }
        bits = (bits << 6) | static_cast<std::uint32_t>(value);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out += static_cast<char>((bits >> held) & 0xFF);
        }
    }
    return out;
}

} // namespace vtc::platform
