// Bit-for-bit equality of floating-point values, for caches of pure functions.
#pragma once

#include <cstdint>
#include <cstring>

// -0 and 0 differ, a NaN equals a NaN of the same bits: a function of the
// value then gives the same result for both arguments.
inline bool samebits(float a, float b) {
  uint32_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}

inline bool samebits(double a, double b) {
  uint64_t x, y;
  std::memcpy(&x, &a, sizeof x);
  std::memcpy(&y, &b, sizeof y);
  return x == y;
}
