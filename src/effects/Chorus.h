// Chorus: per side a delay line read at a delay swept by the stereo LFO, with feedback.
#pragma once

#include "core/globals.h"
#include "dsp/SampleBuffer.h"
#include "effects/Effect.h"
#include "effects/StereoLFO.h"

// Effect type 3. The swept delay lies between 0 and about 0.16 s of a
// quarter-second line; parameter 10 forces it to 0, leaving a one-sample
// feedback loop. Parameters: 0 volume, 1 panning, 2..5 the LFO, 6 depth,
// 7 delay, 8 feedback (64 none), 9 cross-mix, 10 zero delay, 11 subtract.
class Chorus : public Effect {
 public:
  Chorus(bool insertion_, float *outleft_, float *outright_, int samplerate_ = SAMPLE_RATE,
         int buffersize_ = SOUND_BUFFER_SIZE);
  ~Chorus() override;

  void choosepreset(unsigned char npreset) override;
  void setparameter(int npar, unsigned char value) override;
  unsigned char getparameter(int npar) const override;
  void process(const StereoPair &input) override;
  // Clears both lines; positions and delays stay.
  void reset() override;

 private:
  void setvolume(unsigned char value);
  // Depth 0..127: 0 to 0.063 s of sweep.
  void setdepth(unsigned char value);
  // Delay 0..127: 0 to 0.099 s.
  void setdelay(unsigned char value);
  // Delay in samples for an LFO value in 0..1; warns on standard error and
  // stays inside the line when it would not fit.
  float getdelay(float x) const;
  // One sample through one side; pos moves first, the read comes before the write.
  float delaysample(SampleBuffer &line, int &pos, float d, float in) const;

  StereoLFO lfo;
  unsigned char Pvolume;
  unsigned char Ppanning;
  unsigned char Pdepth;
  unsigned char Pdelay;
  unsigned char Pfeedback;
  unsigned char Plrmix;
  unsigned char Pzerodelay;
  unsigned char Psubtract;

  float depth;                       // sweep depth in seconds
  float delay;                       // base delay in seconds
  float feedback;                    // (Pfeedback - 64)/64.1
  float lrmix;                       // 0..1
  float pan;                         // left output gain; the right one is 1 - pan
  float leftdelayold, leftdelaynew;  // samples, at the start and end of the block
  float rightdelayold, rightdelaynew;
  float lfoleft, lforight;  // this block's LFO values
  const int maxdelay;       // samples in each line: a quarter second
  SampleBuffer leftline;
  SampleBuffer rightline;
  int leftpos, rightpos;  // write positions, always equal
};
