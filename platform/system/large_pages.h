#pragma once

// Memory for large arrays that are read at random: mapped on its own and, where the system
// offers them, backed by large pages, so that a random read seldom misses the address cache.

#include <cstddef>

namespace vtc::platform {

// Bytes of a large page; blocks are aligned to it.
inline constexpr std::size_t kLargePage = std::size_t{2} << 20;

// A fresh, zeroed block of at least `size` bytes, aligned to kLargePage and asked for large
// pages before it is first touched. When the system declines large pages the block still
// works with small ones. Null when no memory is left. Give it back with release_large_block
// and the same size.
void* map_large_block(std::size_t size) noexcept;
void release_large_block(void* block, std::size_t size) noexcept;

} // namespace vtc::platform
