// Distortion: a driven waveshaper between input panning, low-pass and high-pass filters and a
// cross-mix.
#pragma once

#include "core/globals.h"
#include "effects/Effect.h"

class AnalogFilter;

// Effect type 6. Mono sums the panned inputs into one shaped channel; stereo
// shapes each side. The filters run before the shaper (prefilter) or after
// it. Parameters: 0 volume, 1 panning, 2 left/right cross-mix, 3 drive,
// 4 level (-40..+20 dB), 5 curve 0..13 (waveshape type + 1), 6 negate,
// 7 low-pass, 8 high-pass, 9 stereo, 10 prefilter.
class Distorsion : public Effect {
 public:
  Distorsion(bool insertion_, float *outleft_, float *outright_, int samplerate_ = SAMPLE_RATE,
             int buffersize_ = SOUND_BUFFER_SIZE);
  ~Distorsion() override;

  void choosepreset(unsigned char npreset) override;
  void setparameter(int npar, unsigned char value) override;
  unsigned char getparameter(int npar) const override;
  void process(const StereoPair &input) override;
  // Clears the four filters.
  void reset() override;

 private:
  void setvolume(unsigned char value);
  // Cut-off e^(sqrt(v/127) ln 25000) + 40 Hz on both low-passes.
  void setlowpass(unsigned char value);
  // Cut-off e^(sqrt(v/127) ln 25000) + 20 Hz on both high-passes.
  void sethighpass(unsigned char value);
  // The left low-pass and high-pass on left; in stereo the right pair on right.
  void applyfilters(float *left, float *right);

  unsigned char Pvolume;
  unsigned char Ppanning;
  unsigned char Plrmix;
  unsigned char Pdrive;
  unsigned char Plevel;
  unsigned char Pwaveshape;
  unsigned char Pnegate;
  unsigned char Plowpass;
  unsigned char Phighpass;
  unsigned char Pstereo;
  unsigned char Pprefilter;

  float panning;  // (Ppanning + 0.5)/127, the left input share
  float lrmix;    // Plrmix/127

  AnalogFilter *lpfl, *lpfr, *hpfl, *hpfr;
};
