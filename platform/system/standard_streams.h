#pragma once

// The process's standard streams as the companion's modes use them: the installer reads its
// package from standard input, the import mode answers the plug-in on standard output. One
// implementation per platform (standard_streams_posix.cpp).

#include <cstdint>
#include <string_view>

namespace vtc::platform {

// The descriptors of standard input and standard output.
int standard_input() noexcept;
int standard_output() noexcept;

// Whether standard output is open and a pipe.
bool standard_output_is_pipe() noexcept;

// A reader that closed its end of a pipe makes later writes fail instead of ending the process.
void ignore_broken_pipe() noexcept;

// Writes the bytes in one write call, which an interruption before anything was written
// repeats: the count that call wrote, or -1 when it failed.
std::int64_t write_once(int fd, std::string_view bytes) noexcept;

} // namespace vtc::platform
