// One sounding note of ADD synthesis: up to eight oscillator units through a global filter.
#pragma once

#include "core/Exp2Memo.h"
#include "core/globals.h"
#include "synth/CrossFade.h"
#include "synth/Punch.h"

class ADnoteParameters;
class AnalogFilter;
class Controller;
class Envelope;
class Filter;
class LFO;

// A Part builds one per note and kit item from its ADnoteParameters, the
// part's Controller and the note (frequency, velocity, portamento flag, MIDI
// note, silent partner flag), and then, under the engine lock on the audio
// thread, calls synthesize once per block while readytoplay is set; it calls
// startrelease at note-off, retrigger for a legato note, and deletes the
// voice in the block after which isfinished answers true.
//
// Each enabled unit plays its carrier table (or white noise) through its
// unison sub-voices, optionally modulated by its own modulator table or by
// the output of a lower unit (morph, ring, phase or frequency modulation),
// then applies its envelopes, LFOs and filter; the units are summed through
// (or around) the global filter, amplitude, pan, punch and the legato
// cross-fade. A block in which one unit of one plain sub-voice sounds alone
// runs that unit, an analog global filter and the note amplitude in one
// loop, with the bits of the general render. Everything the note needs is
// allocated here, in the constructor; the block render allocates nothing.
// The rate, block size and table size are those at construction. The
// parameters and the controller are read at every block without a lock of
// their own.
class ADnote {
 public:
  // samplerate_, buffersize_: the format of the part that builds the voice
  // (by default the engine's now); the table size is that of the set's
  // oscillators.
  ADnote(ADnoteParameters *pars, Controller *ctl, float freq, float velocity_, int portamento_,
         int midinote_, bool silent, int samplerate_ = SAMPLE_RATE,
         int buffersize_ = SOUND_BUFFER_SIZE);
  ~ADnote();
  ADnote(const ADnote &) = delete;
  ADnote &operator=(const ADnote &) = delete;

  // Renders one block into the caller's buffers (overwritten); 0 once the
  // note has ended (the buffers then hold the denormal noise block), else 1.
  int synthesize(float *left, float *right);
  // The key was released.
  void startrelease();
  // Legato restart with a new note; external is false for the restarts the
  // cross-fade makes itself.
  void retrigger(float freq, float velocity_, int portamento_, int midinote_, bool external);
  bool isfinished() const { return enabled != 1; }

  // For inspection: blocks unit n still waits before it sounds (0 once it
  // sounds, also for a unit that is off).
  int unitdelay(int n) const;
  // For tests: off, every block takes the general render, which gives the
  // bits of the single-unit loop; on (the default) where it applies.
  void setsingleunitloop(bool on) { singleunitloop = on; }
  // For inspection: whether the single-unit loop has rendered a block.
  bool singleunitused() const { return singleused; }

  unsigned char readytoplay;

 private:
  static constexpr int UNITS = 8;
  static constexpr int WRAPSAMPLES = 5;  // copies of a table's first samples after its end

  // One voice unit.
  struct ADvoiceState {
    int enabled;
    int noise;        // white noise instead of the oscillator
    int bypass;       // skips the global filter
    int delayblocks;  // blocks left before the unit starts
    float *table;     // carrier, oscilsize + WRAPSAMPLES
    int fixedfreq, fixedet;
    float coarsedetune, finedetune;  // cents
    Envelope *freqenv;
    LFO *freqlfo;
    float pan;     // left gain factor 0..1
    float volume;  // negative for "volume_minus"
    Envelope *ampenv;
    LFO *amplfo;
    Filter *filterl, *filterr;
    float filtercentre, filtertracking;  // octaves
    Envelope *filterenv;
    LFO *filterlfo;
    int modtype;      // 0 none, 1 morph, 2 ring, 3 phase, 4 frequency modulation, 5 as 0
    int modsource;    // -1 own modulator table, else a lower unit
    float *output;    // this unit's block for a higher unit that it modulates
    float *modtable;  // modulator, oscilsize + WRAPSAMPLES
    float modvolume;
    float moddetune;  // cents
    Envelope *modfreqenv, *modampenv;
  };

  struct Vibrato {
    float depth;
    float *speed;
    float *position;
  };

  void setupnote();
  void refreshparams();
  void reinitnote(float freq, float velocity_, int portamento_, int midinote_);
  void freevoice(int n);
  void freenote();

  // Base frequency V(n) of unit n in Hz, and the modulator's M(n).
  float unitfrequency(int n) const;
  // V(n) for the block render, computed again only when it can change.
  float blockunitfrequency(int n);
  float modulatorfrequency(int n) const;
  float modulatorvolume(int n) const;
  int delayinblocks(int delay) const;
  // Carrier table source: "ext_oscil" when it names a unit, else n.
  int carriersource(int n) const;
  int modulatorsource(int n) const;
  void applymodsourcerule();
  void fillwrap(float *table) const;

  // The general render: every sounding unit into left and right (or the
  // bypass sums) and through the global filter.
  void renderunits(float *left, float *right);
  // The unit that can render inside the global filter's loop this block,
  // when it is the only one sounding: one sub-voice of the plain carrier,
  // no unit filter, no fade in or out, no bypass, no higher unit reading
  // it. Else -1.
  int singleunit() const;
  // Unit n, the global filter and the note amplitude in one loop, with the
  // bits of renderunits and applyamplitude; false, with nothing rendered,
  // when the global filter cannot be stepped this block.
  bool rendersingle(int n, float *left, float *right);
  template <class UnitGain>
  void rendersingle(int n, const UnitGain &unitgain, AnalogFilter *fl, AnalogFilter *fr,
                    float *left, float *right);
  template <int ORDER, class UnitGain, class NoteGain>
  void renderloop(int n, const UnitGain &unitgain, const NoteGain &notel, const NoteGain &noter,
                  AnalogFilter *fl, AnalogFilter *fr, float *left, float *right);
  void renderunit(int n, float *left, float *right);
  // The sources write sub-voice k of unit n into bufs[k].
  void renderplain(int n, float *const *bufs);
  void rendernoise(int n, float *const *bufs);
  void rendermorphring(int n, float *const *bufs, bool ring);
  void renderpmfm(int n, float *const *bufs, bool fm);
  // Fills buf with the morph/ring or PM/FM modulator of sub-voice k.
  void modulatorsignal(int n, int k, float *buf, bool fmodwrap);
  void mixsubvoices(int n);
  void unitamplitude(int n, float *w);

  const int samplerate, buffersize, oscilsize;  // as at construction

  ADnoteParameters *params;  // not owned
  unsigned char stereo;
  int midinote;
  float velocity;  // at most 1
  float basefreq;
  int enabled;
  Controller *controller;  // not owned
  float globaldetune;      // cents
  Envelope *freqenv;
  LFO *freqlfo;
  float globalvolume;
  float globalpan;  // left gain factor 0..1
  Envelope *ampenv;
  LFO *amplfo;
  Punch punch;
  Filter *filterl, *filterr;  // filterr only in stereo
  float filtercentre;         // octaves
  float filterq;
  float filtertracking;  // octaves
  Envelope *filterenv;
  LFO *filterlfo;

  ADvoiceState units[UNITS];
  int unisoncount[UNITS];
  float unisonspread[UNITS];
  float *phasefrac[UNITS], *stepfrac[UNITS];
  int *phaseint[UNITS], *stepint[UNITS];
  float *modphasefrac[UNITS], *modstepfrac[UNITS];
  float *baseratio[UNITS], *ratio[UNITS];
  bool *invert[UNITS];
  Vibrato vibrato[UNITS];
  unsigned int *modphaseint[UNITS], *modstepint[UNITS];
  float oldamp[UNITS], newamp[UNITS];
  float oldmodamp[UNITS], newmodamp[UNITS];
  float *fmintegral[UNITS];
  // V(n) as the blocks use it, with the bandwidth factor it was taken with.
  float unitfreq[UNITS], unitfreqbandwidth[UNITS];
  bool unitfreqvalid[UNITS];
  // Each unit's block powers of its pitch and its modulator's pitch.
  Exp2Memo pitchpower[UNITS], modpitchpower[UNITS];

  float *workl, *workr;
  int maxunison;
  float **subvoicebufs;
  float *modbuf;  // the morph and ring modulator of one sub-voice
  float *directl, *directr;
  float oldglobalamp, newglobalamp;
  unsigned char firstblock[UNITS];
  int portamento;
  float bwdetunefactor;
  CrossFade crossfade;
  bool singleunitloop;
  bool singleused;
};
