#pragma once

// Whether this test program is built with AddressSanitizer or
// ThreadSanitizer, which reserve shadow memory beyond any address-space
// cap and keep state of their own on every stack. GCC names each in a macro
// of its own, clang in __has_feature.

#if defined(__has_feature)
#define KPK_TEST_HAS_FEATURE(name) __has_feature(name)
#else
#define KPK_TEST_HAS_FEATURE(name) 0
#endif

namespace kpk::support {

// AddressSanitizer alone: it keeps a shadow of every byte, and the shadow of
// memory mapped while the program runs is first read, and faulted in, by
// whichever thread first reads that memory.
#if defined(__SANITIZE_ADDRESS__) || KPK_TEST_HAS_FEATURE(address_sanitizer)
inline constexpr bool addressSanitized = true;
#else
inline constexpr bool addressSanitized = false;
#endif

#if defined(__SANITIZE_THREAD__) || KPK_TEST_HAS_FEATURE(thread_sanitizer)
inline constexpr bool threadSanitized = true;
#else
inline constexpr bool threadSanitized = false;
#endif

inline constexpr bool sanitized = addressSanitized || threadSanitized;

}  // namespace kpk::support
