/*
 * Writes bytes as hexadecimal text, percent-escapes strings and formats UUIDs. All of these go
 * through one helper that emits the high nibble, then the low nibble, from a lower- or upper-case
 * digit table.
 */
#include "platform/encoding/hex.h"

namespace vtc::platform {

namespace {

constexpr const char* kLowerDigits = "0123456789abcdef";
constexpr const char* kUpperDigits = "0123456789ABCDEF";

void put_hex(std::string& out, std::uint8_t byte, const char* digits) {
    out += digits[byte >> 4];
    out += digits[byte & 0x0F];
}

bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

} // namespace

std::string lower_hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        put_hex(out, byte, kLowerDigits);
    }
    return out;
}

std::string percent_encode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (is_unreserved(c)) {
            out += c;
        } else {
            out += '%';
            // The cast to uint8_t keeps a byte above 0x7F from indexing with a negative value. A
            // space becomes "%20" and the byte 0xC3 becomes "%C3".
            put_hex(out, static_cast<std::uint8_t>(c), kUpperDigits);
        }
    }
    return out;
}

void mark_random_uuid(std::span<std::uint8_t, 16> uuid) noexcept {
    // Byte 6 keeps its low nibble and gets version 4 in its high nibble; byte 8 keeps its low six
    // bits and gets the variant bits 10 on top.
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
}

void write_uuid_text(std::span<const std::uint8_t, 16> uuid, HexCase digits,
                     std::span<char, kUuidTextSize> out) noexcept {
    const char* table = digits == HexCase::upper ? kUpperDigits : kLowerDigits;
    std::size_t pos = 0;
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, giving groups of 4, 2, 2, 2 and 6 bytes; 32
        // digits plus 4 dashes fill exactly kUuidTextSize.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out[pos++] = '-';
        }
        out[pos++] = table[uuid[i] >> 4];
        out[pos++] = table[uuid[i] & 0x0F];
    }
}

} // namespace vtc::platform
