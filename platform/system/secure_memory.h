#pragma once

// Overwriting secrets before their memory is given back. The compiler may not drop these writes.

#include <cstddef>
#include <string>
#include <vector>

namespace vtc::platform {

// Overwrites `size` bytes at `data` with zeros.
void secure_zero(void* data, std::size_t size) noexcept;

// Zeros the whole capacity of the container, then empties it (the capacity stays allocated).
void wipe(std::string& text) noexcept;
void wipe(std::vector<unsigned char>& bytes) noexcept;

} // namespace vtc::platform
