// Common base of the eight effects: presets, numbered byte parameters and one block of processing.
#include "effects/Effect.h"

// Holds the state shared by the concrete effects and gives them neutral defaults: nothing to
// clear, nothing to rebuild, and a response that hands its argument back. Blocks reach the virtual
// process through processpair by pointer, uncopied.
Effect::Effect(bool insertion_, float *outleft_, float *outright_, FilterParams *filterparams_,
               const unsigned char &Ppreset_, int samplerate_, int buffersize_)
    : Ppreset(Ppreset_),
      returnvolume(0.0f),
      wetvolume(0.0f),
      filterparams(filterparams_),
      outleft(outleft_),
      outright(outright_),
      insertion(insertion_),
      samplerate(samplerate_),
      buffersize(buffersize_) {}

Effect::~Effect() = default;

void Effect::reset() {}

void Effect::settingschanged() {}

float Effect::freqresponse(float freq) {
  return freq;
}

void Effect::processpair(float *left, float *right) {
  const StereoPair pair{left, right};
  process(pair);
}

void Effect::setlinearvolume(unsigned char value) {
  returnvolume = static_cast<float>(value / 127.0);
  // With byte 64 both levels are about 0.504 in insertion use.
  wetvolume = insertion ? returnvolume : 1.0f;
}
