#pragma once

namespace testsupport {

// Whether this code is built under AddressSanitizer, whose quarantine holds freed blocks back, so
// that resident memory grows with what a process frees as well as with what it keeps. gcc says so
// with __SANITIZE_ADDRESS__, clang with __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUILLORA_ADDRESS_SANITIZER
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(QUILLORA_ADDRESS_SANITIZER)
constexpr bool builtWithAddressSanitizer = true;
#else
constexpr bool builtWithAddressSanitizer = false;
#endif

}  // namespace testsupport
