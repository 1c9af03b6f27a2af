#pragma once

// Hexadecimal digits, %XX escapes and UUID text, for the readers and writers of digests, JSON,
// URLs, query strings and identifiers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vtc::platform {

// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Whether `text` is a SHA-256 digest as the tree writes and pins them: exactly 64 lower-case
// hexadecimal digits (an upper-case digit fails).
constexpr bool is_sha256_hex(std::string_view text) noexcept {
    if (text.size() != 64) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// Decodes the %XX escapes of `text` ('+' stays as it is). Every character of the result, escaped
// or not, must pass `allowed`; none when one does not, or when an escape is cut short or not two
// hexadecimal digits. Throws only when memory runs out.
template <typename Allowed>
std::optional<std::string> percent_decode_if(std::string_view text, Allowed allowed) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            if (text.size() - i < 3) {
                return std::nullopt;
            }
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            c = static_cast<char>(high * 16 + low);
            i += 2;
        }
        if (!allowed(c)) {
            return std::nullopt;
        }
        out += c;
    }
    return out;
}

// Two lower-case hexadecimal digits per byte.
std::string lower_hex(std::span<const std::uint8_t> bytes);

// Every byte but the unreserved characters of RFC 3986 (A-Z a-z 0-9 '-' '.' '_' '~') as "%XX"
// with upper-case digits.
std::string percent_encode(std::string_view text);

inline constexpr std::size_t kUuidTextSize = 36;
enum class HexCase : std::uint8_t { lower, upper };

// Sets the version (4, random) and variant (RFC 4122) bits of 16 random bytes.
void mark_random_uuid(std::span<std::uint8_t, 16> uuid) noexcept;

// The UUID's bytes as 8-4-4-4-12 hexadecimal digits joined by '-', without braces or a
// terminator.
void write_uuid_text(std::span<const std::uint8_t, 16> uuid, HexCase digits,
                     std::span<char, kUuidTextSize> out) noexcept;

} // namespace vtc::platform
