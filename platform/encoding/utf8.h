#pragma once

// UTF-8 in one place: the strict decoder every reader uses, and the encoder.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vtc::platform {

// Decodes the character at text[pos] under strict UTF-8: overlong forms, surrogate code points
// (U+D800..U+DFFF), values above U+10FFFF, stray continuation bytes and sequences cut by the
// end of the text are refused. On true `code_point` holds the character and `pos` is past it;
// on false neither changes. `pos` must be below text.size().
inline bool decode_utf8_char(std::string_view text, std::size_t& pos,
                             char32_t& code_point) noexcept {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data()) + pos;
    const std::size_t left = text.size() - pos;
    const std::uint8_t lead = p[0];
    if (lead < 0x80) {
        code_point = lead;
        ++pos;
        return true;
    }
    std::size_t length = 0;
    char32_t value = 0;
    // The second byte's range carries the overlong, surrogate and upper-bound rules.
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0Fu;
        if (lead == 0xE0) {
            low = 0xA0;
        } else if (lead == 0xED) {
            high = 0x9F;
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07u;
        if (lead == 0xF0) {
            low = 0x90;
        } else if (lead == 0xF4) {
            high = 0x8F;
        }
    } else {
        return false;
    }
    if (left < length || p[1] < low || p[1] > high) {
        return false;
    }
    value = (value << 6) | (p[1] & 0x3Fu);
    for (std::size_t k = 2; k < length; ++k) {
        if ((p[k] & 0xC0) != 0x80) {
            return false;
        }
        value = (value << 6) | (p[k] & 0x3Fu);
    }
    code_point = value;
    pos += length;
    return true;
}

// True when the whole text is strict UTF-8 (see decode_utf8_char). The empty string is valid.
bool is_valid_utf8(std::string_view text) noexcept;

// Decodes the whole text into code points; false, with `out` unspecified, when it is not strict
// UTF-8. Throws only when memory runs out.
bool decode_utf8(std::string_view text, std::u32string& out);

// Appends the UTF-8 form of one code point. Returns false, appending nothing, for a surrogate
// (U+D800..U+DFFF) or a value above U+10FFFF.
bool append_utf8(std::string& out, char32_t code_point);

} // namespace vtc::platform
