// For the few functions of the hot loops that the compiler must not leave as calls:
// VTC_ALWAYS_INLINE inlines the function itself, VTC_FLATTEN every call inside it.
#pragma once

#if defined(__GNUC__) || defined(__clang__)
#define VTC_ALWAYS_INLINE inline __attribute__((always_inline))
#define VTC_FLATTEN __attribute__((flatten))
#elif defined(_MSC_VER)
#define VTC_ALWAYS_INLINE __forceinline
#define VTC_FLATTEN
#else
#define VTC_ALWAYS_INLINE inline
#define VTC_FLATTEN
#endif
