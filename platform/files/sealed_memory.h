#pragma once

// Bytes in memory that nobody can change any more, for the step of an update that may run as
// the superuser: whatever another process does to the file it was handed, it works on its own
// copy. One implementation per platform (sealed_memory_linux.cpp).

#include "platform/files/file.h"

#include <cstdint>

namespace vtc::platform {

// A sealed memory file (no writing, growing or shrinking) with the whole content of the regular
// file open at `source`, read from its start. Empty when the source is not a regular file of
// exactly `size` bytes, or the copy cannot be made.
UniqueFd sealed_copy(int source, std::uint64_t size) noexcept;

} // namespace vtc::platform
