// One sounding note of PAD synthesis: a pre-rendered wavetable loop played at the note's pitch.
#pragma once

#include "core/Exp2Memo.h"
#include "core/globals.h"
#include "synth/CrossFade.h"
#include "synth/Punch.h"

class AnalogFilter;
class Controller;
class Envelope;
class Filter;
class LFO;
class PADnoteParameters;

// A Part builds one per note and kit item from its PADnoteParameters, the
// part's Controller and the note (frequency, velocity, portamento flag, MIDI
// note, silent partner flag), and then, under the engine lock on the audio
// thread, calls synthesize once per block while readytoplay is set; it calls
// startrelease at note-off, retrigger for a legato note, and deletes the
// voice in the block after which isfinished answers true.
//
// The note plays the sample slot nearest to its pitch in log-frequency as a
// loop, read with linear or cubic interpolation (the configuration's
// "interpolation"), the right channel half a loop away in stereo, through
// the global filter, punch, amplitude with pan and the legato cross-fade.
// Where the global filter is one analog section, the same in both
// channels and without a pending cross-fade, and no fade-in or punch acts,
// the filter and the amplitude run in the linear read's loop, or in one
// loop after the cubic read (the fused loop), with the bits of the passes.
// The slots belong to the parameters, whose rendering may replace or empty
// them under the engine lock while the note plays: the voice keeps only the
// slot's number and reads the slot anew in every block. Everything else the
// note needs is allocated here, in the constructor; the block render
// allocates nothing. The rate and block size are those at construction.
class PADnote {
 public:
  // samplerate_, buffersize_: the format of the part that builds the voice
  // (by default the engine's now).
  PADnote(PADnoteParameters *pars, Controller *ctl, float freq, float velocity_, int portamento_,
          int midinote, bool silent, int samplerate_ = SAMPLE_RATE,
          int buffersize_ = SOUND_BUFFER_SIZE);
  ~PADnote();
  PADnote(const PADnote &) = delete;
  PADnote &operator=(const PADnote &) = delete;

  // Renders one block into the caller's buffers (overwritten); always 1.
  int synthesize(float *left, float *right);
  // The key was released.
  void startrelease();
  // Legato restart with a new note; external is false for the restarts the
  // cross-fade makes itself.
  void retrigger(float freq, float velocity_, int portamento_, int midinote, bool external);
  bool isfinished() const { return finished != 0; }

  // For inspection: the slot the note plays.
  int chosensample() const { return sampleindex; }
  // For tests: off, every block renders in passes, which give the bits of
  // the fused loop; on (the default) where it applies.
  void setfusedloop(bool on) { fusedloop = on; }
  // For inspection: whether the fused loop has rendered a block.
  bool fusedloopused() const { return fusedused; }

  // The two loop readers. x holds a loop of size samples and its first
  // repeats after it; each output sample first advances both positions
  // (0 <= position < size) by step + stepfrac, the fraction frac shared by
  // both, and reduces them modulo size, then reads: linear x[p] .. x[p + 1],
  // cubic x[p] .. x[p + 3] centred one sample later. step is 0..size-1,
  // stepfrac 0..1.
  static void readlinear(const float *x, int size, int step, float stepfrac, int &posl, int &posr,
                         float &frac, float *left, float *right, int n);
  static void readcubic(const float *x, int size, int step, float stepfrac, int &posl, int &posr,
                        float &frac, float *left, float *right, int n);

  int readytoplay;

 private:
  // Slot nearest to the note's detuned base frequency in log-frequency.
  int choosesample() const;
  float notebasefreq(float freq, int midinote) const;
  float notepan() const;
  float notevolume() const;
  void refreshparams();
  void reinitnote(float freq, float velocity_, int portamento_, int midinote);

  // The block in passes: the read, the first block's fade-in, the filter,
  // the punch and the amplitude, one after the other over the block.
  void renderpasses(const float *smp, int size, int step, float stepfrac, float *left,
                    float *right);
  // The same with the filter and the amplitude in the read's loop (cubic:
  // in one loop after the read), with the same bits; false, with nothing
  // rendered, when this block needs the passes.
  bool renderfused(const float *smp, int size, int step, float stepfrac, float *left, float *right);
  template <class Source, class NoteGain>
  void fusedorder(Source &in, const NoteGain &notel, const NoteGain &noter, AnalogFilter &fl,
                  AnalogFilter &fr, bool mono, float *left, float *right);
  template <int ORDER, bool UNITGAIN, class Source, class NoteGain>
  void fusedblock(Source &in, const NoteGain &notel, const NoteGain &noter, AnalogFilter &fl,
                  AnalogFilter &fr, bool mono, float *left, float *right);

  const int samplerate, buffersize;  // as at construction

  unsigned char finished;
  PADnoteParameters *params;  // not owned
  int phasel, phaser;         // read positions of the two channels
  float phasefrac;            // fraction shared by both
  float basefreq;             // Hz, without detune
  unsigned char firstblock;
  int sampleindex;  // the slot played, 0..PAD_MAX_SAMPLES-1
  int portamento;
  float globaldetune;  // cents
  Envelope *freqenv;
  LFO *freqlfo;
  float globalvolume;
  float globalpan;  // left gain factor 0..1
  Envelope *ampenv;
  LFO *amplfo;
  Punch punch;
  Filter *filterl, *filterr;
  float filtercentre;  // octaves
  float filterq;
  float filtertracking;  // octaves
  Envelope *filterenv;
  LFO *filterlfo;
  float oldglobalamp, newglobalamp;
  float velocity;          // as passed
  float playfreq;          // Hz, this block
  Controller *controller;  // not owned
  CrossFade crossfade;
  Exp2Memo pitchpower;   // of the block's pitch in octaves
  float *gainl, *gainr;  // a ramping block's amplitude times pan, per sample
  bool fusedloop;
  bool fusedused;
};
