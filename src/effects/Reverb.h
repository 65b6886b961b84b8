// Reverb: a mono sum through an optional pre-delay, bandwidth stage and filters into two comb
// banks.
#pragma once

#include "core/globals.h"
#include "effects/Effect.h"

class AnalogFilter;
class Unison;

// Effect type 1. The left and right sides each run 8 parallel damped
// feedback combs into 4 serial all-passes; the right side's lines are 23
// samples longer (at 44100 Hz). Lines and filters are rebuilt on type, room
// size, pre-delay, low-pass and high-pass changes, never in a block.
// Parameters: 0 volume, 1 panning, 2 decay time, 3 pre-delay, 4 pre-delay
// feedback, 7 low-pass (127 off), 8 high-pass (0 off), 9 damping (64..127),
// 10 type (0 random lengths, 1 fixed, 2 fixed with the bandwidth stage),
// 11 room size (64 neutral), 12 bandwidth.
class Reverb : public Effect {
 public:
  static constexpr int COMBS = 16;     // 0..7 left, 8..15 right
  static constexpr int ALLPASSES = 8;  // 0..3 left, 4..7 right

  Reverb(bool insertion_, float *outleft_, float *outright_, int samplerate_ = SAMPLE_RATE,
         int buffersize_ = SOUND_BUFFER_SIZE);
  ~Reverb() override;

  void choosepreset(unsigned char npreset) override;
  void setparameter(int npar, unsigned char value) override;
  unsigned char getparameter(int npar) const override;
  void process(const StereoPair &input) override;
  // Zeroes the lines and the comb memories that exist and clears the
  // filters; positions stay.
  void reset() override;

  // For inspection: line lengths in samples, and whether the pre-delay and
  // the bandwidth stage exist.
  int comblength(int i) const { return comblen[i]; }
  int allpasslength(int i) const { return aplen[i]; }
  int predelaylength() const { return initialdelay ? initialdelaylen : 0; }
  bool hasbandwidthstage() const { return bandwidthstage != nullptr; }

 private:
  void setvolume(unsigned char value);
  // Decay time t = 60^(v/127) - 0.97 s: every comb's feedback falls 60 dB in t.
  void settime(unsigned char value);
  // Pre-delay (50v/127)^2 - 1 ms; none below 2 samples.
  void setinitialdelay(unsigned char value);
  void setlowpass(unsigned char value);
  void sethighpass(unsigned char value);
  void setdamping(unsigned char value);
  // Rebuilds every line (new random lengths for type 0) and clears them.
  void settype(unsigned char value);
  void setroomsize(unsigned char value);
  void setbandwidth(unsigned char value);
  // Line length in samples for a base length at 44100 Hz.
  int scaledlength(int base, bool rightside) const;
  // One comb of the given line over the block, adding its output into out.
  static void runcomb(float *line, int length, int &pos, float &memory, float feedback,
                      float damping_, const float *in, float *out, int n);
  static void runallpass(float *line, int length, int &pos, float *out, int n);

  unsigned char Pvolume;
  unsigned char Ppanning;
  unsigned char Ptime;
  unsigned char Pinitialdelay;
  unsigned char Pinitialfeedback;
  unsigned char Plowpass;
  unsigned char Phighpass;
  unsigned char Pdamping;
  unsigned char Ptype;
  unsigned char Proomsize;
  unsigned char Pbandwidth;

  float pan;            // left output share; the right gets 1 - pan
  int initialdelaylen;  // samples
  int initialdelaypos;
  float initialfeedback;  // 0..127/128
  float damping;          // 0..1, shared by every comb
  float roomsize;         // length factor, 1 at room size 64
  float roomgain;         // sqrt(roomsize), output scale

  int comblen[COMBS];
  int aplen[ALLPASSES];
  Unison *bandwidthstage;  // only for type 2
  float *comb[COMBS];
  int combpos[COMBS];
  float combfeedback[COMBS];  // negative
  float combmemory[COMBS];    // one-pole damping memory
  float *ap[ALLPASSES];
  int appos[ALLPASSES];
  float *initialdelay;               // null when shorter than 2 samples
  AnalogFilter *lowpass, *highpass;  // null when off
  float *inputbuf;                   // one block, the mono working signal
};
