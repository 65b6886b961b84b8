// The legato state of a voice: the cross-fade stages and the latest requested note.
#pragma once

// In legato mode a part keeps two voices per note: the sounding one and a
// silent partner. A new legato note goes to both by an external restart; the
// sounding voice fades out, follows silently and rejoins, while the partner
// fades in at the new pitch, so the two swap roles. Every voice (ADD, SUB,
// PAD) holds one CrossFade and drives it from two places:
// - its retrigger(freq, velocity, portamento, midinote, external) calls
//   restart() and re-initialises the note for the new values when that
//   returns true;
// - its synthesize calls process() once per block, after the amplitude (and
//   the punch), which fades or silences the block and calls the voice's
//   retrigger with external = false when a fade runs out.
// Under the engine lock, like the voice.
class CrossFade {
 public:
  // Stages of the legato machine.
  enum {
    STEADY = 0,
    FADEIN = 1,
    FADEOUT = 2,
    FOLLOW = 3,  // silent, at the new pitch moved once more by the jump
    REJOIN = 4,  // silent, back at the requested pitch until the next restart
  };
  // countdown when no fade runs.
  static constexpr int UNSET = -10;

  // samplerate fixes the fade length (5 ms); the note is the constructor's.
  CrossFade(int samplerate, float freq, float velocity, int portamento, int midinote, bool silent_);
  CrossFade(const CrossFade &) = delete;
  CrossFade &operator=(const CrossFade &) = delete;

  // The state changes of a restart with the new note. True when the voice
  // must re-initialise its note for it; false when it keeps sounding as it is
  // (a sounding voice starting its fade-out).
  bool restart(float freq, float velocity, int portamento, int midinote, bool external);

  // Applies this block's legato stage to both channels of n samples and
  // drives the voice's internal restarts.
  template <class Voice>
  void process(Voice &voice, float *left, float *right, int n);

  bool silent;         // the silent partner of a legato pair
  float previousfreq;  // requested frequency before the latest restart (Hz)
  int stage;
  int countdown;    // samples left in the current fade, UNSET when none
  int fadesamples;  // fade length in samples, at least 1
  float fadegain;
  float fadestep;      // 1 / fadesamples
  float notefreq;      // latest requested frequency (Hz)
  float notevelocity;  // latest requested velocity, as passed
  int noteportamento;  // latest requested portamento flag
  int notemidinote;    // latest requested MIDI note
};

template <class Voice>
void CrossFade::process(Voice &voice, float *left, float *right, int n) {
  if (silent && stage != FADEIN) {
    for (int i = 0; i < n; ++i) left[i] = right[i] = 0.0f;
  }
  switch (stage) {
    case FADEOUT:
      if (countdown == UNSET) countdown = fadesamples;
      for (int i = 0; i < n; ++i) {
        --countdown;
        if (countdown < 1) {
          for (int j = i; j < n; ++j) left[j] = right[j] = 0.0f;
          silent = true;
          countdown = fadesamples;
          stage = FOLLOW;
          voice.retrigger(notefreq * (notefreq / previousfreq), notevelocity, noteportamento,
                          notemidinote, false);
          break;
        }
        fadegain -= fadestep;
        left[i] *= fadegain;
        right[i] *= fadegain;
      }
      break;
    case FOLLOW:
      if (countdown == UNSET) countdown = fadesamples;
      for (int i = 0; i < n; ++i) {
        --countdown;
        if (countdown < 1) {
          countdown = UNSET;
          stage = REJOIN;
          voice.retrigger(notefreq, notevelocity, noteportamento, notemidinote, false);
          break;
        }
      }
      break;
    case FADEIN:
      if (countdown == UNSET) countdown = fadesamples;
      silent = false;
      for (int i = 0; i < n; ++i) {
        --countdown;
        if (countdown < 1) {
          countdown = UNSET;
          stage = STEADY;
          break;  // the rest of the block keeps full gain
        }
        fadegain += fadestep;
        left[i] *= fadegain;
        right[i] *= fadegain;
      }
      break;
    default:
      break;
  }
}
