// One sounding note of SUB synthesis: white noise through band-pass chains at the harmonics.
#pragma once

#include "core/globals.h"
#include "synth/CrossFade.h"

class BandStage;
class Controller;
class Envelope;
class Filter;
class SUBnoteParameters;

// A Part builds one per note and kit item from its SUBnoteParameters, the
// part's Controller and the note (frequency, velocity, portamento flag, MIDI
// note, silent partner flag), and then, under the engine lock on the audio
// thread, calls synthesize once per block while readytoplay is set; it calls
// startrelease at note-off, retrigger for a legato note, and deletes the
// voice in the block after which isfinished answers true.
//
// Each selected harmonic filters the block's noise through its own chain of
// band-pass stages; the chains are summed, in stereo a second noise block
// feeds chains of their own for the right channel, and the sum goes through
// the optional global filter, the amplitude with pan and the legato
// cross-fade. A note without any harmonic below half the rate is born
// disabled and not ready. Everything the note needs is allocated here, in
// the constructor; the block render allocates nothing. The rate and block
// size are those at construction. The parameters and the controller are read
// at every block without a lock of their own.
class SUBnote {
 public:
  // samplerate_, buffersize_: the format of the part that builds the voice
  // (by default the engine's now).
  SUBnote(SUBnoteParameters *pars, Controller *ctl, float freq, float velocity, int portamento_,
          int midinote, bool silent, int samplerate_ = SAMPLE_RATE,
          int buffersize_ = SOUND_BUFFER_SIZE);
  ~SUBnote();
  SUBnote(const SUBnote &) = delete;
  SUBnote &operator=(const SUBnote &) = delete;

  // Renders one block into the caller's buffers (overwritten); 0 once the
  // note has ended (the buffers then hold the denormal noise block), else 1.
  int synthesize(float *left, float *right);
  // The key was released.
  void startrelease();
  // Legato restart with a new note; external is false for the restarts the
  // cross-fade makes itself. A note that has ended ignores it.
  void retrigger(float freq, float velocity, int portamento_, int midinote, bool external);
  bool isfinished() const { return enabled == 0; }

  // For inspection: harmonics in use, and the number (1 = fundamental) of
  // the k-th of them (0 past the last).
  int harmonics() const { return harmoniccount; }
  int harmonicnumber(int k) const { return k >= 0 && k < harmoniccount ? selected[k] + 1 : 0; }

  int readytoplay;

 private:
  static constexpr int MAXHARMONICS = 64;

  // The harmonics whose bands can sound for a base frequency, into selected;
  // returns their count.
  int selectharmonics(float base);
  // Sets up the stages of the first count selected harmonics and returns the
  // sum of their magnitude gains.
  float initharmonics(int count);
  void initband(BandStage &stage, float f, float bwidth, float stageamp, float maggain);
  float notevolume(float velocity) const;
  float notebasefreq(float freq, int midinote) const;
  void setupnote(float freq);
  void refreshparams();
  void reinitnote(float freq, float velocity, int portamento_, int midinote);
  // Frees the stages, envelopes and filters that exist; a second call does nothing.
  void freenote();
  // One channel: the noise block through every harmonic's chain, summed into out.
  void renderchannel(BandStage *stages, float *out);

  const int samplerate, buffersize;  // as at construction

  SUBnoteParameters *params;  // not owned
  int stereo;
  int stagecount;          // band-pass stages per harmonic
  int harmoniccount;       // harmonics in use
  int firstharmoniccount;  // selected at construction: the most a restart may use
  int startmode;           // 0 at rest, 1 random phase and level, 2 random phase
  float basefreq;          // Hz, detune included
  float pan;               // left gain factor 0..1
  Envelope *ampenv, *freqenv, *bwenv;
  Filter *filterl, *filterr;  // filterr only in stereo
  Envelope *filterenv;
  int enabled;
  int firstblock;
  int portamento;
  float volume;  // normalised by the sum of the magnitude gains
  float oldamp, newamp;
  float filtercentre, filtertracking;   // octaves
  BandStage *leftstages, *rightstages;  // harmonic h's stage j at h * stagecount + j
  float *workblock, *noiseblock;
  Controller *controller;  // not owned
  int lastpitchwheel, lastbandwidth;
  float filterq;
  CrossFade crossfade;
  int selected[MAXHARMONICS];  // harmonic indices (0 = fundamental) in use
};
