#pragma once

#include <string>
#include <string_view>

namespace vtc::platform {

// Strict UTF-8: rejects overlong forms, surrogate code points (U+D800..U+DFFF), code points
// above U+10FFFF and truncated sequences. The empty string is valid.
bool is_valid_utf8(std::string_view text) noexcept;

// Appends the UTF-8 form of one code point. Returns false, appending nothing, for a surrogate
// (U+D800..U+DFFF) or a value above U+10FFFF.
bool append_utf8(std::string& out, char32_t code_point);

} // namespace vtc::platform
