/*
 * Replaces the global operator new and delete so that every allocation through them increments one
 * atomic counter, read back by heap_allocations. Memory comes from malloc and goes back through
 * free in every delete form. The array forms forward to the scalar ones, so each array allocation
 * is counted once.
 */
#include "tests/support/counting_new.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<long> allocations{0};
} // namespace

namespace vtc::test {

long heap_allocations() noexcept {
    return allocations.load();
}

} // namespace vtc::test

// Out of line, so that the compiler does not pair the free() below with a new-expression.
[[gnu::noinline]] void* operator new(std::size_t size) {
    ++allocations;
    // A zero-byte request still gets one byte, so each call returns a distinct non-null pointer.
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    // Only this throwing form raises bad_alloc; the nothrow form returns null when malloc fails.
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
    return operator new(size, tag);
}
[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
[[gnu::noinline]] void* operator new[](std::size_t size) {
    return operator new(size);
}
[[gnu::noinline]] void operator delete[](void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
// The sized forms ignore the size, because free does not need it.
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
