#pragma once

#include <string_view>

namespace vtc::platform {

// Strict UTF-8: rejects overlong forms, surrogate code points (U+D800..U+DFFF), code points
// above U+10FFFF and truncated sequences. The empty string is valid.
bool is_valid_utf8(std::string_view text) noexcept;

} // namespace vtc::platform
