// Phaser: a swept chain of first-order all-passes per side, in a normal and an analog mode.
#pragma once

#include "core/globals.h"
#include "effects/Effect.h"
#include "effects/StereoLFO.h"

// Most all-pass stages per side the phaser runs (twice as many sections in
// normal mode).
constexpr int PHASER_MAX_STAGES = 12;

// Effect type 4. Normal mode: 2 * Pstages all-pass sections sharing one
// coefficient swept by the LFO, with feedback and a left/right cross-mix.
// Analog mode (parameter 14 non-zero): Pstages sections whose coefficient
// comes from a swept resistance and a fixed capacitance, with per-stage
// mismatch, a distortion term, optional squaring of the sweep and an optional
// barber-pole rotation. Parameters: 0 volume, 1 panning, 2..5 the LFO (4 set
// to 2 turns on the barber pole), 6 depth, 7 feedback (64 none), 8 stages,
// 9 cross-mix and analog offset, 10 subtract, 11 phase and analog width,
// 12 hyper, 13 distortion, 14 analog.
class Phaser : public Effect {
 public:
  Phaser(bool insertion_, float *outleft_, float *outright_, int samplerate_ = SAMPLE_RATE,
         int buffersize_ = SOUND_BUFFER_SIZE);
  ~Phaser() override;

  void choosepreset(unsigned char npreset) override;
  void setparameter(int npar, unsigned char value) override;
  unsigned char getparameter(int npar) const override;
  void process(const StereoPair &input) override;
  // Clears the stage memories, the old gains and the feedback values.
  void reset() override;

 private:
  void setvolume(unsigned char value);
  void setstages(unsigned char value);
  void initanalogconstants();
  void processnormal(const StereoPair &input);
  void processanalog(const StereoPair &input);
  // Normal mode's sweep coefficient for an LFO value, clamped inside 0..1.
  float sweepgain(float lfovalue) const;
  // The normal chain on one sample: 2 * Pstages sections sharing gain.
  float allpassstages(float *old, float gain, float x) const;
  // The analog chains of both sides on one sample pair: g the running gains,
  // d the distortion memories, fb the feedback values (entering after the
  // second stage).
  void analogstages(float &xl, float &xr, float gl, float gr, float &dl, float &dr, float fbl,
                    float fbr);
  static void negatebuffer(float *block, int n);
  static void crossmixlr(float &l, float &r, float x);

  StereoLFO lfo;
  unsigned char Pvolume;
  unsigned char Ppanning;
  unsigned char Pdistortion;
  unsigned char Pdepth;
  unsigned char Pwidth;  // parameter 11 as analog mode reads it
  unsigned char Pfeedback;
  unsigned char Poffset;  // parameter 9 as analog mode reads it
  unsigned char Plrmix;
  unsigned char Pstages;  // 0..12
  unsigned char Psubtract;
  unsigned char Pphase;
  unsigned char Phyper;
  unsigned char Panalog;  // non-zero: analog mode
  bool barberpole;

  float distortion;
  float width;
  float offsetamount;
  float pan;       // left input gain; the right one is 1 - pan
  float feedback;  // (Pfeedback - 64)/64.2
  float depth;
  float lrmix;
  float phase;

  // Stage memories, allocated for the most stages; the first 2 * Pstages
  // (normal) and Pstages (analog) entries are in use.
  float *oldleft, *oldright;
  float *analogxleft, *analogxright;
  float *analogyleft, *analogyright;
  float gainstepleft, gainstepright;  // analog per-sample gain increments
  float oldgainleft, oldgainright;    // sweep gains at the end of the last block
  float fbleft, fbright;              // feedback carried to the next sample
  float invblock;                     // 1 / block length

  float offsets[PHASER_MAX_STAGES];  // per-stage mismatch
  float resmin;                      // ohms
  float resmax;                      // ohms
  float resratio;                    // resmin / resmax
  float capacitance;                 // farads
  float capfactor;                   // 2 * rate * capacitance
};
