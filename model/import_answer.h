#pragma once

// The answer line the companion writes to its standard output when the user imported an
// activity, and its reading: the one format that crosses between the companion and the plug-in.
//
//     {"version":1,"path":"<absolute path of the FIT file>"}  followed by one LF
//
// The path is UTF-8 with a backslash before every '"' and '\' and every other byte as it is;
// there is no space and no carriage return, and the whole line is at most 8192 bytes. What the
// plug-in then accepts of the path and its file is its own (plugin_services/import_answer.h).

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vtc {

inline constexpr std::size_t kImportAnswerMaxBytes = 8192;

// The answer line for `path`, LF included; no value for a path that is not valid UTF-8, holds a
// byte below 0x20, or makes the line longer than 8192 bytes.
std::optional<std::string> format_import_answer(std::string_view path);

enum class AnswerWrite {
    written, // the whole line, in one write
    refused, // the path cannot be answered (see format_import_answer); nothing written
    failed,  // the write failed or wrote part of the line
};

// Writes the answer line for `path` to `fd` in one write call. Never throws.
AnswerWrite write_import_answer(int fd, std::string_view path) noexcept;

// The path an answer names: one JSON object with exactly the members "version", the integer 1,
// and "path", a string, no member twice, nothing nested. No value for anything else. Throws only
// when memory runs out.
std::optional<std::string> parse_import_answer(std::string_view output);

} // namespace vtc
