// Dynamic filter: an auto-wah whose filter frequency follows the stereo LFO and the input level.
#pragma once

#include "core/globals.h"
#include "effects/Effect.h"
#include "effects/StereoLFO.h"

class Filter;

// Effect type 8, the one effect with filter settings of its own: the slot
// writes and reads them as its "FILTER" branch. The two filters are rebuilt
// from those settings on a preset choice, a reset and construction, never by
// setparameter: in place where they can take the settings, else as new
// filters, which only construction, a preset choice and settingschanged
// make. Parameters: 0 volume, 1 panning, 2..5 the LFO, 6 LFO depth,
// 7 envelope sensitivity, 8 invert, 9 envelope smoothing.
class DynamicFilter : public Effect {
 public:
  DynamicFilter(bool insertion_, float *outleft_, float *outright_, int samplerate_ = SAMPLE_RATE,
                int buffersize_ = SOUND_BUFFER_SIZE);
  ~DynamicFilter() override;

  void choosepreset(unsigned char npreset) override;
  void setparameter(int npar, unsigned char value) override;
  unsigned char getparameter(int npar) const override;
  void process(const StereoPair &input) override;
  // Rebuilds both filters in place from the settings and clears the
  // follower; allocates nothing. Filters of another kind than the settings
  // now ask for stay as they are until settingschanged.
  void reset() override;
  // Builds the filters the settings ask for (allocating when their kind or
  // formant count grew).
  void settingschanged() override;

 private:
  void setvolume(unsigned char value);
  void setdepth(unsigned char value);
  // Envelope gain (v/127)^2.5 * 10 octaves, negated by Pinvert; also takes
  // Psmoothing into the first follower stage.
  void setsensitivity(unsigned char value);
  // The filter settings of preset row n over their defaults.
  void setfilterpreset(int n);
  // Both filters as new ones from the settings, in place where they can.
  void rebuildfilters();

  StereoLFO lfo;
  unsigned char Pvolume;
  unsigned char Ppanning;
  unsigned char Pdepth;
  unsigned char Psensitivity;
  unsigned char Pinvert;  // stored raw; non-zero lowers the frequency with the level
  unsigned char Psmoothing;

  float pan;           // left output share; the right gets 1 - pan
  float depth;         // (Pdepth/127)^2
  float sensitivity;   // signed, octaves per sqrt of level
  float envsmoothing;  // first follower stage's factor
  Filter *filterleft, *filterright;
  float follow1, follow2, follow3, follow4;  // envelope follower stages
};
