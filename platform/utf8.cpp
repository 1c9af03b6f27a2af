/*
 * Validates and encodes UTF-8. is_valid_utf8 walks the input one sequence at a time: each lead
 * byte sets the sequence length and the allowed range of the second byte. append_utf8 turns one
 * code point into one to four bytes.
 */
#include "platform/utf8.h"

#include <cstdint>

namespace vtc::platform {

bool is_valid_utf8(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const std::uint8_t lead = p[i];
        // Bytes below 0x80 are complete one-byte sequences.
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // The second byte's range carries the overlong, surrogate and upper-bound rules.
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        // Leads 0xC0 and 0xC1 fall to the rejecting branch because they could only encode overlong
        // two-byte forms; 0xF5 and above are rejected the same way.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) {
                low = 0xA0;
            } else if (lead == 0xED) {
                high = 0x9F;
            }
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) {
                low = 0x90;
            } else if (lead == 0xF4) {
                high = 0x8F;
            }
        } else {
            return false;
        }
        // Checked before any continuation byte is read, so a sequence cut off by the end of the
        // input returns false without reading past n.
        if (n - i < length) {
            return false;
        }
        if (p[i + 1] < low || p[i + 1] > high) {
            return false;
        }
        // Only the second byte has a narrowed range. Later bytes just need the 10xxxxxx pattern,
        // so E0 9F BF is rejected and E0 A0 80 passes.
        for (std::size_t k = 2; k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

bool append_utf8(std::string& out, char32_t code_point) {
    const auto c = static_cast<std::uint32_t>(code_point);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        return false;
    }
    // Each branch picks the shortest form. For example, U+00E9 (233) takes the two-byte branch:
    // 0xC0|(233>>6) gives 0xC3 and 0x80|(233&0x3F) gives 0xA9.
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
