// For the few functions of the hot loops that the compiler must not leave as calls:
// VTC_ALWAYS_INLINE inlines the function itself, VTC_FLATTEN every call inside it. VTC_NOINLINE
// keeps a rarely taken part out of a hot caller.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define VTC_ALWAYS_INLINE inline __attribute__((always_inline))
#define VTC_FLATTEN __attribute__((flatten))
#define VTC_NOINLINE __attribute__((noinline))
#elif defined(_MSC_VER)
#define VTC_ALWAYS_INLINE __forceinline
#define VTC_FLATTEN
#define VTC_NOINLINE __declspec(noinline)
#else
#define VTC_ALWAYS_INLINE inline
#define VTC_FLATTEN
#define VTC_NOINLINE
#endif
