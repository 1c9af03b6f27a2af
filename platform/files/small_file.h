#pragma once

// Capped reads of small files: settings, layout presets, markers, stored reports and the tail
// of a log. Built on platform/files/file.h, so the same on every platform.

#include "platform/files/file.h"

#include <cstddef>
#include <filesystem>
#include <string>

namespace vtc::platform {

enum class SmallFileStatus {
    ok,
    open_failed, // missing, not a regular file, a refused link, no access
    too_large,   // more than the cap
    read_failed, // a read failed or the file shrank while it was read
};

// Reads a whole regular file of at most `max_bytes` bytes. The size is taken from the open file
// and exactly that many bytes must be read. `out` holds the bytes on ok and is empty otherwise.
SmallFileStatus read_small_file(const std::filesystem::path& path, std::size_t max_bytes,
                                FollowLinks follow, std::string& out) noexcept;
// The same for a file the caller opened (and may hold locked); reads from its start. A descriptor
// of anything but a regular file gives open_failed.
SmallFileStatus read_small_file(int fd, std::size_t max_bytes, std::string& out) noexcept;

// The last `max_bytes` bytes of a regular file, following links (all of it when smaller); empty
// when it cannot be opened or read.
std::string read_file_tail(const std::filesystem::path& path, std::size_t max_bytes) noexcept;

} // namespace vtc::platform
