// Process-wide engine globals, the denormal noise block and small numeric functions.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdlib>

class Master;
class KeyboardUI;
class OSSOutput;
class MidiIn;

// Audio format of the whole engine, fixed at start-up from the configuration
// and then the command line; only read once the threads run.
extern int SAMPLE_RATE;        // samples per second
extern int SOUND_BUFFER_SIZE;  // frames in one audio block
extern int OSCIL_SIZE;         // samples in one wavetable period, a power of two

extern int swaplr;      // nonzero: the master mix swaps its output channels
extern bool usejackit;  // nothing sets it; zero means the OSS output is used
// The thread loops run while this is 0; the main thread sets it when the
// event loop returns, so the loops see it without a lock.
extern std::atomic<int> Pexitprogram;

// One block of tiny noise, copied where a block must start silent and added
// to effect inputs, so no filter state ever decays into denormals.
extern float *denormalkillbuf;

extern Master *master;
extern KeyboardUI *ui;
extern OSSOutput *audioout;
extern MidiIn *Midi;

extern pthread_t thr2;  // audio thread
extern pthread_t thr4;  // sequencer thread

// The engine's constants and its one source of randomness. The sound depends
// on these precisions: most formulas write pi and ln(10) to ten places, the
// oscillator and resonance use pi to double precision.
constexpr double PI_DOUBLE = 3.14159265358979323846;
constexpr double PI_10 = 3.1415926536;
// ln(10) to ten places, for 10^(x/20) written as e^(x ln10 / 20).
constexpr double LN10_10 = 2.302585093;

// RND: rand() / 2^31, uniform in [0, 1), from the one process-wide generator.
inline double rnd() {
  return std::rand() * (1.0 / 2147483648.0);
}
// The same draw rounded to float, where a formula works in float.
inline float rndf() {
  return static_cast<float>(rnd());
}

// Allocates denormalkillbuf with SOUND_BUFFER_SIZE samples drawn from rand(),
// one draw per sample in order; rand() must already be seeded.
void filldenormalkillbuf();

// True when stat() of the path succeeds.
bool pathexists(const char *path);

// Detune in cents from a detune type (1..4, others act as 1), a coarse word
// (octave in bits 10-13, steps in bits 0-9) and a fine word 0..16383 centred at 8192.
float detunecents(int type, unsigned int coarse, int fine);

// A level in dB as a linear gain: 10^(dB/20), written as e^(dB ln10 / 20)
// with LN10_10, in double. dbtogain rounds the result to float; a caller
// that goes on in double (the part volume times its expression) takes
// dbtogaindouble, whose bits differ from those of the float's widening.
double dbtogaindouble(double db);
float dbtogain(double db);

// Amplitude factor of a velocity 0..1 under a sensing setting 0..127
// (64 linear, 0 velocity^8, 127 always full strength).
float velocitycurve(float velocity, int sensing);
