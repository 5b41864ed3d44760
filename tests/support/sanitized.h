#pragma once

// Whether this test program is built with AddressSanitizer or
// ThreadSanitizer, which reserve shadow memory beyond any address-space
// cap and keep state of their own on every stack.

namespace kpk::support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool sanitized = true;
#else
inline constexpr bool sanitized = false;
#endif
#else
inline constexpr bool sanitized = false;
#endif

}  // namespace kpk::support
