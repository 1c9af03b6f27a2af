// For the few functions of the hot loops that the compiler must not leave as calls:
// VTC_ALWAYS_INLINE inlines the function itself, VTC_FLATTEN every call inside it; VTC_NO_INLINE
// keeps a rare path out of its caller; VTC_OPAQUE also keeps the compiler from specialising a
// function for what its callers pass (such as a thread-local's address, which it would then
// look up again inside); VTC_PREFETCH asks for the line at an address, which may be
// any address (a prefetch never faults).
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#define VTC_OPAQUE __attribute__((noinline, noipa))
#elif defined(__clang__)
#define VTC_OPAQUE __attribute__((noinline))
#elif defined(_MSC_VER)
#define VTC_OPAQUE __declspec(noinline)
#else
#define VTC_OPAQUE
#endif

#if defined(__GNUC__) || defined(__clang__)
#define VTC_ALWAYS_INLINE inline __attribute__((always_inline))
#define VTC_FLATTEN __attribute__((flatten))
#define VTC_NO_INLINE __attribute__((noinline))
#define VTC_PREFETCH(address) __builtin_prefetch(address)
#elif defined(_MSC_VER)
#define VTC_ALWAYS_INLINE __forceinline
#define VTC_FLATTEN
#define VTC_NO_INLINE __declspec(noinline)
#define VTC_PREFETCH(address) ((void)(address))
#else
#define VTC_ALWAYS_INLINE inline
#define VTC_FLATTEN
#define VTC_NO_INLINE
#define VTC_PREFETCH(address) ((void)(address))
#endif
