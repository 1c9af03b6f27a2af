#pragma once

// ASCII case for header names, cookie attributes and host names: bytes outside A-Z stay as they
// are, whatever the locale.

#include <algorithm>
#include <string>
#include <string_view>

namespace vtc::activity {

constexpr char ascii_lower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
    return out;
}

} // namespace vtc::activity
