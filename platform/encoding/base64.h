#pragma once

// RFC 4648 base64, the one encoder and decoder of the tree: chunked project data and HTTP basic
// credentials use the standard alphabet with '=' padding, PKCE values the URL-safe alphabet
// without it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vtc::platform {

enum class Base64 {
    standard, // "+/", padded with '='
    url,      // "-_", no padding
};

// The length of the standard, padded text of `bytes` bytes.
constexpr std::uint64_t base64_length(std::uint64_t bytes) noexcept {
    return 4 * (bytes / 3 + (bytes % 3 != 0 ? 1 : 0));
}

// Six bits at a time from the most significant end; the last group filled up with zero bits.
std::string base64_encode(std::span<const std::uint8_t> bytes, Base64 form = Base64::standard);

// Strict decoding of standard, padded text to exactly `expected` bytes: exact length, padding
// only in the last group, zero spare bits. On failure `out` holds nothing useful; on a length
// mismatch it is left untouched.
bool base64_decode(std::string_view text, std::size_t expected, std::vector<std::uint8_t>& out);

// The bytes of URL-safe text (a JSON web token's part) up to its first '=', the bits of an
// unfinished last byte dropped; none for a character outside the alphabet.
std::optional<std::string> base64url_decode(std::string_view text);

} // namespace vtc::platform
