// Alienwah: per side a complex one-pole loop over a short tap line, its coefficient turned by the
// LFO.
#pragma once

#include "core/globals.h"
#include "effects/Effect.h"
#include "effects/StereoLFO.h"

// Longest tap line.
constexpr int ALIENWAH_MAX_DELAY = 100;

// Effect type 5. The loop's complex coefficient rotates with the stereo LFO,
// which gives a vowel-like sweep; the real part of the loop is the output,
// followed by a left/right cross-mix. Parameters: 0 volume, 1 input level
// (127 silences both sides), 2..5 the LFO, 6 depth, 7 feedback (64 centre),
// 8 taps 0..100, 9 cross-mix, 10 phase (64 none).
class Alienwah : public Effect {
 public:
  Alienwah(bool insertion_, float *outleft_, float *outright_, int samplerate_ = SAMPLE_RATE,
           int buffersize_ = SOUND_BUFFER_SIZE);
  ~Alienwah() override;

  void choosepreset(unsigned char npreset) override;
  void setparameter(int npar, unsigned char value) override;
  unsigned char getparameter(int npar) const override;
  void process(const StereoPair &input) override;
  // Zeroes the taps in use and goes back to the first; the old coefficients stay.
  void reset() override;

 private:
  struct complexf {
    float re, im;
  };

  void setvolume(unsigned char value);
  void setdepth(unsigned char value);
  void setfeedback(unsigned char value);
  void setdelay(unsigned char value);
  // Taps in use: a stored delay of 0 (every XML load passes through it)
  // runs as one tap.
  int taps() const { return Pdelay > 0 ? Pdelay : 1; }
  // One sample through one side's loop.
  static float loopsample(complexf *line, int pos, complexf c, float in);

  StereoLFO lfo;
  unsigned char Pvolume;
  unsigned char Ppanning;
  unsigned char Pdepth;
  unsigned char Pfeedback;
  unsigned char Plrmix;
  unsigned char Pdelay;  // taps, 0..100
  unsigned char Pphase;

  float pan;       // input level: both sides take 1 - pan
  float feedback;  // signed, 0.4 <= |feedback| <= 1
  float depth;
  float lrmix;
  float phase;  // radians, -pi..pi

  // Allocated for the longest line; the first taps() entries are in use.
  complexf *lineleft, *lineright;
  complexf coefleftold, coefrightold;  // last block's loop coefficients
  int linepos;
};
