// One band-pass stage of a SUB note: its coefficients and the per-sample recursion.
#include "synth/BandStage.h"

#include <cmath>

#include "synth/VoiceRules.h"

namespace {

// Distance below half the rate that a band centre never passes, in Hz.
constexpr double NYQUISTMARGIN = 200.0;
// ln(2) / 2: octaves of bandwidth to the sinh argument of the band-pass.
constexpr double HALFLN2 = 0.3465735905;

}  // namespace

void BandStage::setcoeffs(float f, float bwidth, float g, int samplerate) {
  const double top = samplerate / 2.0 - NYQUISTMARGIN;
  if (f > top) f = static_cast<float>(top);
  const float omega = static_cast<float>(2.0 * PI_10 * f / samplerate);
  // Sine and cosine in single precision, as the coefficients always were.
  const float sn = std::sin(omega);
  const float cs = std::cos(omega);
  float alpha = static_cast<float>(sn * std::sinh(HALFLN2 * bwidth * omega / sn));
  // Wide bands stop at alpha 1, and near Nyquist alpha stays within the width.
  if (alpha > 1.0f) alpha = 1.0f;
  if (alpha > bwidth) alpha = bwidth;
  b0 = alpha / (1.0f + alpha) * amp * g;
  b2 = -alpha / (1.0f + alpha) * amp * g;
  a1 = -2.0f * cs / (1.0f + alpha);
  a2 = (1.0f - alpha) / (1.0f + alpha);
}

void BandStage::filterbuffer(float *smps, int n) {
  float px1 = x1, px2 = x2, py1 = y1, py2 = y2;
  const float cb0 = b0, cb2 = b2, ca1 = a1, ca2 = a2;
  for (int i = 0; i < n; ++i) {
    const float x = smps[i];
    const float y = x * cb0 + cb2 * px2 - ca1 * py1 - ca2 * py2;
    px2 = px1;
    px1 = x;
    py2 = py1;
    py1 = y;
    smps[i] = y;
  }
  x1 = px1;
  x2 = px2;
  y1 = py1;
  y2 = py2;
}
