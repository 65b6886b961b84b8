// Stereo echo: one circular line per side, left/right offset, cross-mix, damped negative feedback.
#pragma once

#include "core/globals.h"
#include "effects/Effect.h"

// Effect type 2. Delay and offset changes clear both lines and set new
// targets; the delays then glide toward them one sample at a time.
// Parameters: 0 volume, 1 input panning, 2 delay, 3 left/right offset
// (64 none), 4 cross-mix, 5 feedback, 6 damping.
class Echo : public Effect {
 public:
  Echo(bool insertion_, float *outleft_, float *outright_, int samplerate_ = SAMPLE_RATE,
       int buffersize_ = SOUND_BUFFER_SIZE);
  ~Echo() override;

  void choosepreset(unsigned char npreset) override;
  void setparameter(int npar, unsigned char value) override;
  unsigned char getparameter(int npar) const override;
  void process(const StereoPair &input) override;
  // Zeroes both lines and damping memories; positions and delays stay.
  void reset() override;

 private:
  void setvolume(unsigned char value);
  void setpanning(unsigned char value);
  // Delay 0..127: 0 to 1.5 s.
  void setdelay(unsigned char value);
  // Offset 0..127, 64 none: up to 0.511 s, added to the right delay and
  // taken from the left one.
  void setlroffset(unsigned char value);
  void setlrmix(unsigned char value);
  void setfeedback(unsigned char value);
  void setdamping(unsigned char value);
  void updatedelays();
  // Samples of delay for a time in seconds: at least 1, at most the line's
  // last sample.
  int delaysamples(float seconds) const;

  unsigned char Pvolume;
  unsigned char Ppanning;
  unsigned char Pdelay;
  unsigned char Plroffset;
  unsigned char Plrmix;
  unsigned char Pfeedback;
  unsigned char Pdamping;

  float pan;       // left input gain; the right one is 1 - pan
  float lrmix;     // 0..1
  float feedback;  // 0..127/128, subtracted
  float damping;   // 1 = no damping
  float lroffset;  // seconds, signed
  float delay;     // seconds

  const int linelength;  // samples in each line: two seconds
  float *leftline;
  float *rightline;
  float leftmemory, rightmemory;
  int leftpos, rightpos;
  int leftdelay, rightdelay;    // current delays in samples, gliding
  int lefttarget, righttarget;  // where they glide to
};
