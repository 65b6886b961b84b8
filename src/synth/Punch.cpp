// The punch of an ADD or PAD note: set-up from the amplitude settings and the per-sample boost.
#include "synth/Punch.h"

#include <cmath>

#include "core/globals.h"

// The constructor turns the settings into a starting boost and a per-sample decrease; apply ramps
// the gain down towards 1, carrying t from block to block, until it clears on.
Punch::Punch(int strength, int time, int stretch, int velocitysensing, float velocity, float freq,
             int samplerate)
    : on(0), initialvalue(0.0f), step(0.0f), t(0.0f) {
  if (strength == 0) return;
  on = 1;
  t = 1.0f;
  initialvalue = static_cast<float>((std::pow(10.0, 1.5 * strength / 127.0) - 1.0) *
                                    velocitycurve(velocity, velocitysensing));
  // Time 0 gives 0.1 ms, 127 gives 0.1 s.
  const double seconds = std::pow(10.0, 3.0 * time / 127.0) / 10000.0;
  // With stretch 64, a note at 880 Hz decays in half the time of one at 440 Hz.
  const double stretchfactor = std::pow(440.0 / freq, stretch / 64.0);
  step = static_cast<float>(1.0 / (seconds * samplerate * stretchfactor));
}

void Punch::apply(float *left, float *right, int n) {
  if (!on) return;
  for (int i = 0; i < n; ++i) {
    const float g = initialvalue * t + 1.0f;
    left[i] *= g;
    right[i] *= g;
    t -= step;
    if (t < 0.0f) {
      // The rest of the block keeps unity gain, and PADnote may use its fused loop from the next
      // block.
      on = 0;
      break;
    }
  }
}
