// One band-pass stage of a SUB note: a two-pole resonator and its note-start band.
#pragma once

// A SUB voice runs one chain of these per harmonic and channel. freq and bw
// are the values at note start (or at the latest legato restart); the
// per-block pitch and bandwidth modulation scales them into the coefficients
// and leaves them as they are. The coefficients are those of a constant-peak
// band-pass, b1 = 0: zero gain at DC and at Nyquist, gain amp * g at the
// centre. The fields are eleven floats in this order.
class BandStage {
 public:
  BandStage() = default;
  BandStage(const BandStage &) = delete;
  BandStage &operator=(const BandStage &) = delete;

  // Coefficients for a centre at f Hz (held to samplerate / 2 - 200) and a
  // width of bw octaves, with the peak gain amp * g.
  void setcoeffs(float f, float bwidth, float g, int samplerate);
  // Filters n samples in place.
  void filterbuffer(float *smps, int n);

  float freq = 0.0f;  // Hz
  float bw = 0.0f;    // octaves
  float amp = 0.0f;   // peak gain of the stage
  float a1 = 0.0f, a2 = 0.0f, b0 = 0.0f, b2 = 0.0f;
  float x1 = 0.0f, x2 = 0.0f;  // last two inputs
  float y1 = 0.0f, y2 = 0.0f;  // last two outputs
};
