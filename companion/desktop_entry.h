#pragma once

// The companion's entry for the desktop's application menus (a freedesktop.org desktop entry).

#include <string>
#include <string_view>

namespace vtc {

// A program path as one argument of a desktop entry's Exec key: quoted, with '"', '`', '$' and
// '\' escaped for the quoting and then for the string value, and '%' doubled.
std::string desktop_exec_argument(std::string_view path);

// The whole "velodesk.desktop": the program at `program_path`, the icon "velodesk", the window
// title of each language as the generic name.
std::string desktop_entry(std::string_view program_name, std::string_view program_path);

// The whole "velodesk-coros.desktop": the hidden handler of the COROS callback's URL scheme, which
// starts the program with "--coros-callback" and the URL as one argument.
std::string coros_callback_desktop_entry(std::string_view program_name,
                                         std::string_view program_path);

} // namespace vtc
