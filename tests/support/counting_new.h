#pragma once

// For tests that prove a path does not touch the heap. Linking vtc_test_counting_new replaces
// the program's global operator new and delete with ones that count every allocation, so it
// belongs only in a program of its own.

namespace vtc::test {

// How many times operator new has been called in this process so far, from any thread.
long heap_allocations() noexcept;

} // namespace vtc::test
