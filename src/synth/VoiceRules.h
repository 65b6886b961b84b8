// The rules every voice applies to its blocks: ramps, fades, glide, fixed pitch, note filter.
#pragma once

#include "core/globals.h"

class Controller;
class Filter;
class FilterParams;

// The voices (ADD, SUB and PAD) have no common base: each calls these on its
// own fields, so a rule is written once. All of them run under the engine
// lock, inside a voice's construction or block render, and allocate nothing.
// n is the voice's own block size, taken when the voice was built.

// How a voice's fused loops apply a gain to sample i: not at all when it is
// exactly 1 (x * 1 is x), by one factor for a steady block, or per sample from
// a block of gains laid out before the loop.
struct UnityGain {
  float operator()(float x, int) const { return x; }
};
struct SteadyGain {
  float g;
  float operator()(float x, int) const { return x * g; }
};
struct BlockGain {
  const float *g;
  float operator()(float x, int i) const { return x * g[i]; }
};

// True when a block amplitude moving from a to b would step audibly:
// 2|b - a| / |b + a + 1e-10| > 1e-4, in double.
bool amplitudechanges(float a, float b);

// Multiplies n samples by the ramp a + (b - a) i / n, or all by b when the
// change is not audible.
void applyamplitude(float *smps, int n, float a, float b);
// The same on a pair with a pan p (0..1): left by gain p, right by gain (1 - p).
void applyamplitude(float *left, float *right, int n, float a, float b, float pan);

// Fades a voice's first block in over a length that shortens with the number
// of upward zero crossings (at least 8 samples, at most n).
void fadeinfirstblock(float *smps, int n);
// Fades the first count samples in by a raised cosine, 0 at the first sample.
void fadein(float *smps, int count);
// Fades the last block of a finished voice out linearly, both channels.
void fadeoutlastblock(float *left, float *right, int n);

// The glide multiplier of this block: 1 without portamento, else the
// controller's ratio; the flag is cleared when the glide has ended (its last
// ratio still applies).
float portamentoratio(int &portamento, const Controller &ctl);

// Base frequency of a fixed-frequency note in Hz: 440, following the key
// from A4 by "fixed_freq_et" et when it is nonzero.
float fixedfrequency(int et, int midinote);

// Filter centre in octaves at note start, from the filter's base frequency
// and the velocity through the set's sensing amount and curve (0..127 each).
float notefiltercentre(const FilterParams *pars, int sensingamount, int sensing, float velocity);

// Moves a note filter to the control value (octaves, or a vowel position)
// with Q q; right may be null.
void setnotefilter(Filter *left, Filter *right, float control, float q);

// A table index from a truncated position in double: reduced modulo size (a
// table's or a loop's length), with a non-finite value counting as 0. Values far beyond
// the int range come from stored instruments (a huge modulator volume, an
// infinite detune); ordinary ones give the index they always gave.
int wrapindex(double whole, int size);
