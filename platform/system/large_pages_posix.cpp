#include "platform/system/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace vtc::platform {
namespace {

std::size_t rounded(std::size_t size) {
    return (size + kLargePage - 1) / kLargePage * kLargePage;
}

} // namespace

void* map_large_block(std::size_t size) noexcept {
    const std::size_t length = rounded(size);
    if (length < size || length + kLargePage < length) {
        return nullptr;
    }
    // One large page more than needed, so that an aligned block fits; the ends go back.
    void* mapped = ::mmap(nullptr, length + kLargePage, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kLargePage - 1) / kLargePage * kLargePage;
    if (aligned > start) {
        ::munmap(mapped, aligned - start);
    }
    const std::uintptr_t tail = start + length + kLargePage - (aligned + length);
    if (tail > 0) {
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    }
    void* block = reinterpret_cast<void*>(aligned);
    // Advice only: a system without transparent large pages keeps small ones.
    (void)::madvise(block, length, MADV_HUGEPAGE);
    return block;
}

void release_large_block(void* block, std::size_t size) noexcept {
    if (block != nullptr) {
        ::munmap(block, rounded(size));
    }
}

} // namespace vtc::platform
