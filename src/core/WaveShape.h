// The shared waveshaper: bends a block of samples in place through one of 14 curves.
#pragma once

// Curves for the type argument of waveshape; any other value leaves the samples alone.
enum WaveShapeType {
  WS_ARCTAN = 1,
  WS_ASYMSINE = 2,
  WS_CUBIC = 3,
  WS_SINE = 4,
  WS_QUANTISE = 5,
  WS_ZIGZAG = 6,
  WS_LIMITER = 7,
  WS_UPPERLIMITER = 8,
  WS_LOWERLIMITER = 9,
  WS_INVERSELIMITER = 10,
  WS_WRAP = 11,
  WS_ASYMCUBIC = 12,
  WS_PARABOLA = 13,
  WS_SIGMOID = 14,
};

// Maps the n samples of smps in place through curve type (1..14) at drive 0..127.
// Nothing happens for n <= 0 or another type (negative types included).
// Keeps no state and allocates nothing, so it is safe on the audio path.
void waveshape(int n, float *smps, int type, int drive);
