// The shared waveshaper: strength and normaliser per call, then one tight loop per curve.
#include "core/WaveShape.h"

#include <cmath>

// Precision is part of the sound and of what stored presets render to: the
// products of the drive with itself and of the strength with a sample are
// single precision, while powers, trigonometry, exponentials, additive
// constants and divisions by the normaliser are done in double. The casts to
// double below are what keep <cmath> from picking its float overloads; do not
// drop them, and do not fold the mixed float/double expressions.

namespace {

// The curve of type 3 before its optional division by the strength.
inline float cubic(float t) {
  const double td = t;
  return (td - td * td * td) * 3.0;
}

}  // namespace

void waveshape(int n, float *smps, int type, int drive) {
  if (n <= 0) return;
  // Formed in double, kept as a float like every strength below.
  const float a = drive / 127.0;

  // Taken unsigned, so negative types fall to the default and do nothing.
  switch (static_cast<unsigned int>(type)) {
    case WS_ARCTAN: {
      const float w = std::pow(10.0, a * a * 3.0) - 1.0 + 0.001;
      const double g = std::atan(static_cast<double>(w));
      for (int i = 0; i < n; ++i) smps[i] = std::atan(static_cast<double>(w * smps[i])) / g;
      break;
    }
    case WS_ASYMSINE: {
      const float w = a * a * 32.0 + 0.0001;
      const double g = w < 1.0 ? std::sin(static_cast<double>(w)) + 0.1 : 1.1;
      const double wd = static_cast<double>(w) + 0.1;
      for (int i = 0; i < n; ++i) {
        const float x = smps[i];
        smps[i] = std::sin(x * (wd - static_cast<double>(w * x))) / g;
      }
      break;
    }
    case WS_CUBIC: {
      const float w = a * a * a * 20.0 + 0.0001;
      if (w < 1.0f) {
        // Weak drives are scaled back up, in single precision.
        for (int i = 0; i < n; ++i) {
          const float t = w * smps[i];
          smps[i] = std::fabs(t) < 1.0f ? cubic(t) / w : 0.0f;
        }
      } else {
        for (int i = 0; i < n; ++i) {
          const float t = w * smps[i];
          smps[i] = std::fabs(t) < 1.0f ? cubic(t) : 0.0f;
        }
      }
      break;
    }
    case WS_SINE: {
      const float w = a * a * a * 32.0 + 0.0001;
      const float g = w < 1.57 ? std::sin(w) : 1.0f;  // float sin on purpose
      for (int i = 0; i < n; ++i)
        smps[i] = std::sin(static_cast<double>(w * smps[i])) / static_cast<double>(g);
      break;
    }
    case WS_QUANTISE: {
      const float w = a * a + 0.000001;
      // The quotient is single precision, the half added to it is not.
      for (int i = 0; i < n; ++i) smps[i] = w * std::floor(static_cast<double>(smps[i] / w) + 0.5);
      break;
    }
    case WS_ZIGZAG: {
      const float w = a * a * a * 32.0f + 0.0001;
      const float g = w < 1.0f ? std::sin(w) : 1.0f;  // float sin on purpose
      for (int i = 0; i < n; ++i)
        smps[i] = std::asin(std::sin(static_cast<double>(w * smps[i]))) / static_cast<double>(g);
      break;
    }
    case WS_LIMITER: {
      const float w = std::pow(2.0, -8.0 * (a * a));
      for (int i = 0; i < n; ++i) {
        const float x = smps[i];
        if (std::fabs(x) > w)
          smps[i] = x >= 0.0f ? 1.0f : -1.0f;
        else
          smps[i] = x / w;
      }
      break;
    }
    case WS_UPPERLIMITER: {
      const float w = std::pow(2.0, -8.0 * (a * a));
      for (int i = 0; i < n; ++i) {
        const float x = smps[i];
        smps[i] = 2.0f * (x > w ? w : x);
      }
      break;
    }
    case WS_LOWERLIMITER: {
      const float w = std::pow(2.0, -8.0 * (a * a));
      for (int i = 0; i < n; ++i) {
        const float x = smps[i];
        smps[i] = 2.0f * (x < -w ? -w : x);
      }
      break;
    }
    case WS_INVERSELIMITER: {
      const float w = (std::pow(2.0, a * 6.0) - 1.0) / 64.0;
      for (int i = 0; i < n; ++i) {
        const float x = smps[i];
        if (std::fabs(x) > w)
          smps[i] = x >= 0.0f ? x - w : x + w;
        else
          smps[i] = 0.0f;
      }
      break;
    }
    case WS_WRAP: {
      // The one double strength: the power is narrowed to a float before the half is added.
      const double w = static_cast<double>(static_cast<float>(std::pow(5.0, a * a) - 1.0)) + 0.5;
      for (int i = 0; i < n; ++i) {
        const double t = smps[i] * w * 0.9999;
        smps[i] = t - std::floor(t + 0.5);
      }
      break;
    }
    case WS_ASYMCUBIC: {
      const float w = a * a * a * 30.0f + 0.001;
      const double g = w < 0.3 ? w : 1.0f;
      for (int i = 0; i < n; ++i) {
        const float t = w * smps[i];
        if (-2.0f < t && t < 1.0f) {
          const double td = t;
          smps[i] = td * (1.0 - td) * (td + 2.0) / g;
        } else {
          smps[i] = 0.0f;
        }
      }
      break;
    }
    case WS_PARABOLA: {
      const float w = a * a * a * 32.0 + 0.0001;
      const double g = w < 1.0f ? w * (w + 1.0f) / 2.0f : 1.0f;  // single precision
      // Outside the range the curve holds the values it reaches at its ends.
      for (int i = 0; i < n; ++i) {
        const float t = w * smps[i];
        if (-1.0f < t && t < 1.618034) {
          const double td = t;
          smps[i] = td * (1.0 - td) / g;
        } else {
          smps[i] = t > 0.0f ? -1.0f : -2.0f;
        }
      }
      break;
    }
    case WS_SIGMOID: {
      const float w = a * a * a * a * a * 80.0 + 0.0001;
      const float g = w > 10.0f ? 0.5f : 0.5 - 1.0 / (std::exp(static_cast<double>(w)) + 1.0);
      for (int i = 0; i < n; ++i) {
        float t = w * smps[i];
        if (t > 10.0f) t = 10.0f;
        if (t < -10.0f) t = -10.0f;
        const float s = 0.5 - 1.0 / (std::exp(static_cast<double>(t)) + 1.0);
        smps[i] = s / g;  // single precision
      }
      break;
    }
    default:
      break;
  }
}
