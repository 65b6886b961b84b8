// Counts heap allocations in a stretch of test code, to show an audio path allocates nothing.
#pragma once

#include <cstddef>

// The count needs the address sanitizer runtime's hooks; without them it is
// unavailable and the tests that need it skip. gcc says so with
// __SANITIZE_ADDRESS__, clang through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESS_HAVE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(TESS_HAVE_ASAN)
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             size_t),
                                                         void (*free_hook)(const volatile void *));

namespace testsupport {

inline long &allocationcount() {
  static long count = 0;
  return count;
}
inline bool &countingallocations() {
  static bool on = false;
  return on;
}
inline void countallocation(const volatile void *, size_t) {
  if (countingallocations()) ++allocationcount();
}
inline void ignorefree(const volatile void *) {}

// Starts counting every allocation of the process; false when unavailable.
inline bool startallocationcount() {
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(countallocation, ignorefree) != 0;
  allocationcount() = 0;
  countingallocations() = installed;
  return installed;
}
inline long stopallocationcount() {
  countingallocations() = false;
  return allocationcount();
}

}  // namespace testsupport
#else
namespace testsupport {
inline bool startallocationcount() {
  return false;
}
inline long stopallocationcount() {
  return 0;
}
}  // namespace testsupport
#endif
