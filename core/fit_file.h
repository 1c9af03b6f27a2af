// Reading a FIT file from a path for the C interface's file loaders.
#pragma once

#include "platform/file.h"

#include <cstdint>
#include <system_error>
#include <vector>

namespace vtc::internal {

struct FileStatus {
    bool regular = false;
    uint64_t size = 0;
};

// Status of the path, following symbolic links.
std::error_code file_status(const char* path, FileStatus& status);
// Opens an existing regular file without blocking on FIFOs or devices; `size` is the size of
// what was opened. A non-regular file gives errc::is_a_directory or errc::invalid_argument.
std::error_code open_file(const char* path, platform::UniqueFd& fd, uint64_t& size);
// Appends bytes in pieces of at most 16 KiB until the end of the file or until `cap` bytes
// are held. `expected` is only a hint for the reservation.
std::error_code read_until(int fd, uint64_t cap, uint64_t expected, std::vector<uint8_t>& out);

} // namespace vtc::internal
