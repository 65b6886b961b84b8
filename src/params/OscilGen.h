// The oscillator: 128 harmonic settings over a base waveform, turned into one band-limited period.
#pragma once

#include <cstdint>

#include "core/RealFFT.h"
#include "params/Presets.h"

class Resonance;
class XMLtree;

// Number of harmonic settings of an oscillator.
constexpr int MAX_AD_HARMONICS = 128;

// The base waveforms at an already warped phase t in [0, 1] with the shape
// parameter a in (0, 1), unnormalised. Each is computed in double precision
// and returned as a float.
float triangleshape(float t, float a);        // base function 1
float pulseshape(float t, float a);           // 2
float sawshape(float t, float a);             // 3
float powershape(float t, float a);           // 4
float gaussshape(float t, float a);           // 5
float rectcosineshape(float t, float a);      // 6
float abssineshape(float t, float a);         // 7
float sinepulseshape(float t, float a);       // 8
float stretchsineshape(float t, float a);     // 9
float chirpshape(float t, float a);           // 10
float sqrstretchsineshape(float t, float a);  // 11
float chebyshevshape(float t, float a);       // 12
float softsquareshape(float t, float a);      // 13

// One oscillator's settings and the spectra built from them. N below is
// OSCIL_SIZE at construction, a power of two of at least 256; the RealFFT
// given must have that size.
//
// Two steps: rebuild() turns the settings into the main spectrum, lazily, when
// a tracked setting changed; render() adapts that spectrum to one note (band
// limit, adaptive harmonics, randomness, resonance) and returns a period of N
// samples, or for a PAD-owned oscillator the harmonic magnitudes. Each ADD
// voice block owns a carrier (with its set's Resonance) and a modulator
// (without); a PAD set owns one and marks it padowned.
//
// No lock of its own: ADD voices render on the audio thread under the engine
// lock, the PAD renderer outside it. The transform and the resonance are
// borrowed; two oscillators on one RealFFT must not render at the same time.
// render() reseeds the process-wide rand() (see there).
class OscilGen : public Presets {
 public:
  OscilGen(RealFFT *fft, Resonance *res);
  ~OscilGen() override;

  // One period for a note of freq Hz into out, which must hold N floats.
  // Returns the start position, in 0..N-1.
  // - Not PAD-owned, or freq <= 0.1: writes N samples.
  // - PAD-owned with freq > 0.1: writes the magnitudes of harmonics
  //   1..N/2-1 into out[0..N/2-2].
  // useresonance applies the resonance when the oscillator has one. Draws
  // from rand(); with freq > 0.1 and not PAD-owned it also reseeds rand()
  // with the seed and afterwards with the draw before that plus one.
  // Allocates nothing, also when a setting changed and it rebuilds.
  int render(float *out, float freq, int useresonance);
  // render() without resonance; the ADD voice uses it for the modulator.
  int renderplain(float *out, float freq);
  // Seed of the amplitude randomness; the ADD voice sets a fresh one per render.
  void setseed(int newseed);
  // Builds the main spectrum from the settings now.
  void rebuild();

  // Editing operations for an editor; nothing in the engine calls them.
  // Turns the current sound into harmonic settings over a sine.
  void tosines();
  // Makes the current spectrum the user base function ("base_function" 127).
  void makeuserbase();
  // The base waveform, N samples, for display.
  void currentbasewave(float *out);
  // Recomputes the base spectrum from the base-function settings.
  void recomputebase();
  // Magnitudes of harmonics 1..m-1 into out[0..m-2], m = min(N/2, n), of the
  // base spectrum (base non-zero) or of the main spectrum stretched and
  // post-processed as for a 440 Hz note; the main-spectrum form writes all m
  // elements, the last one starting from 0.
  void magnitudes(int n, float *out, int base);

  // One period of the base waveform ("base_function" with its phase warp), N samples.
  void basewave(float *smps);

  // Stored under the "OSCIL" branch the owner opens.
  void writeXML(XMLtree *xml) override;
  void readXML(XMLtree *xml) override;
  // Resets every setting and rebuilds.
  void setdefaults() override;

  // Settings, named after their XML keys. Bytes unless said otherwise.
  unsigned char Phmag[MAX_AD_HARMONICS];    // 64 off; distance from 64 the level, below inverts
  unsigned char Phphase[MAX_AD_HARMONICS];  // 64 no shift
  unsigned char Phmagtype;                  // "harmonic_mag_type": 0 linear, 1..4 40..100 dB
  unsigned char Pbasefunction;              // "base_function": 0 sine, 1..13, 127 user
  unsigned char Pbasefuncpar;               // "base_function_par"
  unsigned char Pbasefuncmodulation;        // "base_function_modulation": phase warp 0..3
  unsigned char Pbasefuncmodulationpar1;
  unsigned char Pbasefuncmodulationpar2;
  unsigned char Pbasefuncmodulationpar3;
  unsigned char Prand;                 // 64 none; above: phase randomness; below: random start
  unsigned char Pwaveshaping;          // "wave_shaping": drive
  unsigned char Pwaveshapingfunction;  // "wave_shaping_function": curve, 0 off
  unsigned char Pfiltertype;           // "filter_type": 0 off, 1..13
  unsigned char Pfilterpar1;
  unsigned char Pfilterpar2;
  unsigned char Pfilterbeforews;     // "filter_before_wave_shaping": non-zero filters first
  unsigned char Psatype;             // "spectrum_adjust_type": 0 off, 1..3
  unsigned char Psapar;              // "spectrum_adjust_par"
  unsigned char Pamprandpower;       // "amp_rand_power"
  unsigned char Pamprandtype;        // "amp_rand_type": 0 off, 1, 2
  int Pharmonicshift;                // "harmonic_shift": -64..64
  int Pharmonicshiftfirst;           // "harmonic_shift_first": shift before the other stages
  unsigned char Padaptiveharmonics;  // "adaptive_harmonics": 0 off, 1 stretch, 2.. also move
  unsigned char Padaptiveharmonicsbasefreq;  // "adaptive_harmonics_base_frequency": 0..255
  unsigned char Padaptiveharmonicspower;     // "adaptive_harmonics_power": 0..200
  unsigned char adaptiveshare;               // share moved by the adaptive post-processing, 50
  unsigned char Pmodulation;                 // "modulation": oscillator phase warp 0..3
  unsigned char Pmodulationpar1;
  unsigned char Pmodulationpar2;
  unsigned char Pmodulationpar3;
  // Set by the PAD parameter set after construction: render returns magnitudes,
  // with no band limit and no randomness, and a reset sets "rand" 127.
  unsigned char padowned;

  // N, the period length every render of this oscillator has.
  int size() const { return oscilsize; }

 private:
  // The stages of rebuild, in place on the main spectrum.
  void filterharmonics();
  void shiftharmonicbins();
  void shapewave();
  void warpwave();
  void adjustmagnitudes();
  void fadetopeighth();
  void computeharmonics();

  // Stretches a spectrum of N/2 entries for a note of freq Hz.
  void adapttofrequency(float *sines, float *cosines, float freq);
  // Moves amplitude among harmonics; f[j] belongs to harmonic j+1, count <= N.
  void adaptpostprocess(float *f, int count);

  int oscilsize;  // N, fixed at construction

  // Time-domain scratch of the stages (N floats). Render borrows it as the
  // temporaries of the adaptive stretch and post-processing, so that a render
  // allocates nothing.
  float *tmpsmps;
  // The warp's copy of the period, N + WARP_GUARD floats: the guard repeats
  // the start for the interpolation across the end. A rebuild, which a note
  // start may reach, allocates nothing.
  static constexpr int WARP_GUARD = 2;
  float *warpsmps;
  FreqArrays outoscilFFTfreqs;  // the per-note spectrum of render

  float hmag[MAX_AD_HARMONICS];    // amplitude of each harmonic, from Phmag and Phmagtype
  float hphase[MAX_AD_HARMONICS];  // phase step of each harmonic, from Phphase

  RealFFT *fft;  // borrowed, size N

  // The settings the current spectra were built from.
  unsigned char oldbasefunc, oldbasepar, oldhmagtype, oldwaveshapingfunction, oldwaveshaping;
  uint32_t oldfilterkey;  // unsigned: the filter bytes fill all 32 bits
  int oldsakey;
  int oldbasefuncmodulation, oldbasefuncmodulationpar1, oldbasefuncmodulationpar2,
      oldbasefuncmodulationpar3;
  int oldharmonicshift;
  int oldmodulation, oldmodulationpar1, oldmodulationpar2, oldmodulationpar3;

  FreqArrays basefuncFFTfreqs;  // transform of the base waveform, or the user base function
  FreqArrays oscilFFTfreqs;     // the main spectrum, result of rebuild
  int prepared;                 // 1 when the main spectrum matches the settings

  Resonance *res;  // borrowed, may be null
  int seed;        // of the amplitude randomness
};
