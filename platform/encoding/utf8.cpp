/*
 * Builds the whole-string checks on decode_utf8_char, which validates one character and advances
 * past it. Each loop thus moves forward and stops at the first bad sequence. The encoder writes
 * one code point as one to four bytes.
 */
#include "platform/encoding/utf8.h"

#include <cstdint>

namespace vtc::platform {

bool is_valid_utf8(std::string_view text) noexcept {
    std::size_t pos = 0;
    char32_t code_point = 0;
    while (pos < text.size()) {
        if (!decode_utf8_char(text, pos, code_point)) {
            return false;
        }
    }
    return true;
}

bool decode_utf8(std::string_view text, std::u32string& out) {
    out.clear();
    // Each code point takes at least one byte, so text.size() bounds the number of code points.
    out.reserve(text.size());
    std::size_t pos = 0;
    char32_t code_point = 0;
    while (pos < text.size()) {
        if (!decode_utf8_char(text, pos, code_point)) {
            return false;
        }
        out.push_back(code_point);
    }
    return true;
}

bool append_utf8(std::string& out, char32_t code_point) {
    const auto c = static_cast<std::uint32_t>(code_point);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return false;
    }
    // The byte count follows the code point's range. U+00E9 takes two bytes: 0xC0 | (0xE9 >> 6) =
    // 0xC3, then 0x80 | (0xE9 & 0x3F) = 0xA9.
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return true;
}

} // namespace vtc::platform
