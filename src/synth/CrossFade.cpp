// The legato state of a voice: fade length and the state changes of a restart.
#include "synth/CrossFade.h"

namespace {

// Length of a legato fade in seconds.
constexpr double FADESECONDS = 0.005;

int fadelength(int samplerate) {
  const int n = static_cast<int>(samplerate * FADESECONDS);  // truncated toward zero
  return n < 1 ? 1 : n;
}

}  // namespace

CrossFade::CrossFade(int samplerate, float freq, float velocity, int portamento, int midinote,
                     bool silent_)
    : silent(silent_),
      previousfreq(freq),
      stage(STEADY),
      countdown(UNSET),
      fadesamples(fadelength(samplerate)),
      fadegain(0.0f),
      fadestep(1.0f / static_cast<float>(fadelength(samplerate))),
      notefreq(freq),
      notevelocity(velocity),
      noteportamento(portamento),
      notemidinote(midinote) {}

bool CrossFade::restart(float freq, float velocity, int portamento, int midinote, bool external) {
  if (external)
    stage = STEADY;
  else if (stage == FOLLOW)
    return true;  // the follow pitch: re-initialise only

  previousfreq = notefreq;
  notefreq = freq;
  notevelocity = velocity;
  noteportamento = portamento;
  notemidinote = midinote;

  if (stage == STEADY) {
    if (!silent) {
      // The sounding voice fades out with its note as it is.
      fadegain = 1.0f;
      stage = FADEOUT;
      return false;
    }
    fadegain = 0.0f;
    stage = FADEIN;
  } else if (stage == REJOIN) {
    stage = STEADY;
  }
  return true;
}
