#pragma once

// A walk over a file of every running process in /proc, for the process library's own use.

#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace vtc::platform {

// Reads /proc/<pid>/<file> of each running process into `buffer` (as much as fits) and hands what
// it read to `visit`, which ends the walk by returning true. A process that ends meanwhile is
// skipped. None when /proc, or the file of a process still running, cannot be read; else whether
// `visit` ended the walk.
std::optional<bool> walk_processes(std::string_view file, std::span<char> buffer,
                                   const std::function<bool(std::string_view)>& visit);

} // namespace vtc::platform
