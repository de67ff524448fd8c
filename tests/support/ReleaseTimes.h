#pragma once

namespace TestKit {

// Whether this build runs at the release build's speed: a sanitizer's build
// runs several times slower, so times measured in tests hold only without one.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kReleaseTimes = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kReleaseTimes = false;
#else
inline constexpr bool kReleaseTimes = true;
#endif
#else
inline constexpr bool kReleaseTimes = true;
#endif

} // namespace TestKit
