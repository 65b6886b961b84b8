// Settings of the PAD synthesis method and the looping wavetable samples rendered from them.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "params/Presets.h"

class EnvelopeParams;
class FilterParams;
class LFOParams;
class OscilGen;
class RealFFT;
class Resonance;
class XMLtree;

// Sample slots of one PAD parameter set.
constexpr int PAD_MAX_SAMPLES = 64;
// Points of the harmonic profile the renderer builds.
constexpr int PAD_PROFILE_SIZE = 512;
// Largest "samplesize" code rendered: 2^21 points, 8 MiB a sample. Larger
// stored codes render at this size (the stored byte keeps its value).
constexpr int PAD_MAX_SAMPLESIZE = 7;
// Samples copied behind each loop so a reader can interpolate across its end.
constexpr int PAD_SAMPLE_WRAP = 5;

// One sample slot: a loop of size samples followed by a copy of its first
// PAD_SAMPLE_WRAP samples. Empty: size 0, basefreq 440, smp null.
struct PadSample {
  int size;        // samples in one loop
  float basefreq;  // Hz at which the loop plays at its natural speed
  float *smp;      // size + PAD_SAMPLE_WRAP floats, owned by the parameter set
};

// The export's 16-bit value of a loop sample: x * 32767 truncated toward
// zero, clamped to the 16-bit range, NaN as 0.
short padsampleto16(float x);

// One per enabled kit item of a Part, stored in the instrument's
// "PAD_SYNTH_PARAMETERS" branch. The settings describe a spectrum (harmonic
// content from the owned oscillator, spread into bands by a harmonic profile);
// rendersamples turns it into up to 64 looping samples over several octaves,
// which the PAD voice plays from the `sample` slots.
//
// Threads: rendering runs on the main thread outside the engine lock and
// takes the lock (when asked to and given one) only to swap each finished
// sample into its slot and to empty the slots left over. The audio thread
// reads the slots under that lock. The oscillator renders through a private
// RealFFT, so rendering never shares work arrays with ADD note starts on the
// master's instance.
//
// Construction draws 144 values from rand() (the filter's vowels, once when it
// is built and once when setdefaults resets it); one rendering of M samples of
// N bins draws M * N more.
class PADnoteParameters : public Presets {
 public:
  // fft: the master's shared transform of OSCIL_SIZE (kept, not used for
  // rendering); mutex: the engine lock, may be null.
  PADnoteParameters(RealFFT *fft_, pthread_mutex_t *mutex_);
  ~PADnoteParameters() override;

  // The content of the current branch; always complete, whatever `compact`
  // says, and one more "PADsynth_used" in the document's "INFORMATION".
  void writeXML(XMLtree *xml) override;
  // Missing keys and branches keep the current values, except "mode" (0).
  // Resets nothing and renders nothing.
  void readXML(XMLtree *xml) override;
  // Every setting and owned object to its default; empties every slot
  // without taking the engine lock.
  void setdefaults() override;

  // Stores "bandwidth" (clamped to 0..1000) and returns it in cents.
  float storebandwidth(int value);
  // Position of overtone n (1 = fundamental) in multiples of the fundamental.
  float overtoneposition(int n);
  // Fills out[0..size-1] with the harmonic profile, largest point 1, and
  // returns its width factor (0.5 without autoscale).
  float buildprofile(float *out, int size);
  // Spectrum of mode 0 into spectrum[0..size-1] (bins SAMPLE_RATE/(2 size)
  // apart) for a fundamental of basefreq Hz: each harmonic spread by profile.
  void buildspectrumbands(float *spectrum, int size, float basefreq, const float *profile,
                          int profilesize, float widthfactor);
  // Spectrum of modes 1 and 2: one line per harmonic, joined by straight
  // lines unless "mode" is 1.
  void buildspectrumlines(float *spectrum, int size, float basefreq);

  // Renders every sample and installs it, slot by slot from 0; then empties
  // the slots the rendering did not fill. With lock set and a mutex given,
  // each slot change holds the engine lock. Returns 0, or -1 when memory ran
  // out: slots not yet replaced keep their previous samples, and when the
  // transforms cannot be made no slot changes at all.
  int rendersamples(bool lock);
  // Frees slot n (0..63; others do nothing): size 0, basefreq 440. No lock.
  void freesample(int n);
  void freeallsamples();
  // Renders with locking, then writes each full slot k to
  // base + "_PADsynth__" + two digits of k + 1 + ".wav", mono 16-bit at
  // SAMPLE_RATE. Returns the number of files written, or -1 when the
  // rendering failed: then nothing is written, since the slots may hold an
  // older rendering.
  int writesampleswav(const char *base);

  // Spectrum.
  uint8_t Pmode;  // 0 bands (profile), 1 discrete lines, 2 (and above) joined lines

  // Harmonic profile.
  uint8_t Phpbasetype;       // 0 Gauss, 1 rectangle, 2 double exponential
  uint8_t Phpbasepar1;       // width of the base function
  uint8_t Phpfreqmult;       // repeats of the base function across the profile
  uint8_t Phpmodulatorpar1;  // modulation depth
  uint8_t Phpmodulatorfreq;  // modulation frequency
  uint8_t Phpwidth;          // profile width; larger is wider
  uint8_t Phpampmultmode;    // how the amplitude multiplier combines, 0..3
  uint8_t Phpampmulttype;    // amplitude multiplier shape, 0 none, 1..3
  uint8_t Phpampmultpar1;
  uint8_t Phpampmultpar2;  // mixing of multiplier and profile
  uint8_t Phpautoscale;    // 0/1: scale the bandwidth by the profile's width factor
  uint8_t Phponehalf;      // 0 whole base function, 1 upper half, 2 lower half

  int Pbandwidth;    // 0..1000, see storebandwidth
  uint8_t Pbwscale;  // growth of the band width with frequency, 0..7

  // Overtone positions.
  uint8_t Phrpostype;                          // position law 0..6
  uint8_t Phrpospar1, Phrpospar2, Phrpospar3;  // 0..255

  // Sample quality.
  uint8_t Psamplesize;  // loop length 2^(Psamplesize + 14)
  uint8_t Pbasenote;    // base frequency of the middle sample: octaves and fifths over 65.406 Hz
  uint8_t Poctaves;     // octaves covered, minus one
  uint8_t Psmpoctave;   // samples per octave: 0 one per two octaves, 5 six, 6 twelve

  // Frequency.
  uint8_t Pfixedfreq;      // non-zero: play at 440 Hz whatever the note
  uint8_t Pfixedfreqet;    // with Pfixedfreq: how far the note still moves the pitch
  uint16_t Pdetune;        // fine detune, 0..16383, 8192 none
  uint16_t Pcoarsedetune;  // coarse detune and octave, 0..16383
  uint8_t Pdetunetype;
  EnvelopeParams *freqenvelope;
  LFOParams *freqlfo;

  // Amplitude.
  uint8_t Pstereo;   // 0/1: the right channel reads half a loop away
  uint8_t Ppanning;  // 0 random per note, otherwise v/128
  uint8_t Pvolume;
  uint8_t Pampvelocitysensing;
  EnvelopeParams *ampenvelope;
  LFOParams *amplfo;
  uint8_t Ppunchstrength;  // 0 off
  uint8_t Ppunchtime;
  uint8_t Ppunchstretch;
  uint8_t Ppunchvelocitysensing;

  // Global filter.
  FilterParams *globalfilter;
  uint8_t Pfiltervelocitysensingamplitude;  // velocity amount on the filter frequency
  uint8_t Pfiltervelocitysensing;           // velocity curve of that amount
  EnvelopeParams *filterenvelope;
  LFOParams *filterlfo;

  Resonance *resonance;
  OscilGen *oscilgen;

  // The slots the PAD voice plays, full from 0 up to the first empty one.
  PadSample sample[PAD_MAX_SAMPLES];

 private:
  // The oscillator's harmonic magnitudes for a fundamental of basefreq Hz
  // into harmonics[k - 1] for k = 1 .. oscilsize/2 - 1, largest 1.
  void harmonicmagnitudes(float basefreq);
  // Width of a harmonic's band in cents, from Pbandwidth.
  float bandwidthcents() const;
  void setsettingdefaults();
  void lockslots(bool lock);
  void unlockslots(bool lock);

  const int oscilsize;  // OSCIL_SIZE at construction, the oscillator's size
  // The master's, not owned; kept as given, rendering uses oscilfft.
  [[maybe_unused]] RealFFT *const fft;
  pthread_mutex_t *const mutex;
  RealFFT *const oscilfft;  // private transform of the oscillator, owned
  float *const harmonics;   // oscilsize floats: a render may write a whole period

  PadSample newsample;  // the sample being rendered
};
