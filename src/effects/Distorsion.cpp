// Distortion: a driven waveshaper between input panning, low-pass and high-pass filters and a
// cross-mix.
#include "effects/Distorsion.h"

#include <cmath>

#include "core/WaveShape.h"
#include "dsp/AnalogFilter.h"

namespace {

// Scales the input by the drive and panning, bends it with a waveshaper, filters it and sets the
// output level. In stereo mode the two sides run separately up to the cross-mix; otherwise they
// are summed into the left buffer, processed once and copied to the right. The filters run once
// per block, before or after the shaper depending on Pprefilter. The setters push cutoffs straight
// into the filters, while process works out the drive and level gains again for each block.
constexpr int DISTORSION_PRESETS = 6;
constexpr int DISTORSION_PARAMETERS = 11;
// Rows of settings; column c is parameter c.
constexpr unsigned char DISTORSION_PRESET_TABLE[DISTORSION_PRESETS][DISTORSION_PARAMETERS] = {
    {127, 64, 35, 56, 70, 0, 0, 96, 0, 0, 0},   {127, 64, 35, 29, 75, 1, 0, 127, 0, 0, 0},
    {64, 64, 35, 75, 80, 5, 0, 127, 105, 1, 0}, {64, 64, 35, 85, 62, 1, 0, 127, 118, 1, 0},
    {127, 64, 35, 63, 75, 2, 0, 55, 0, 0, 0},   {127, 64, 35, 88, 75, 4, 0, 127, 0, 1, 0},
};

// Largest curve byte: waveshape type 14.
constexpr unsigned char MAX_CURVE = 13;
// Filter types and their frequencies when built.
constexpr unsigned char LOWPASS2 = 2, HIGHPASS2 = 3;
constexpr float LOWPASS_BUILT = 22000.0f, HIGHPASS_BUILT = 20.0f;

// Maps a byte to Hz on a curve from 1 to 25000, plus the offset. For the low-pass, 0 gives 41 Hz,
// 96 about 6700 Hz and 127 gives 25040 Hz.
float cutoff(unsigned char value, double offset) {
  return static_cast<float>(std::exp(std::sqrt(value / 127.0) * std::log(25000.0)) + offset);
}

}  // namespace

Distorsion::Distorsion(bool insertion_, float *outleft_, float *outright_, int samplerate_,
                       int buffersize_)
    : Effect(insertion_, outleft_, outright_, nullptr, 0, samplerate_, buffersize_),
      Pvolume(0),
      Ppanning(0),
      Plrmix(0),
      Pdrive(0),
      Plevel(0),
      Pwaveshape(0),
      Pnegate(0),
      Plowpass(0),
      Phighpass(0),
      Pstereo(0),
      Pprefilter(0),
      panning(0.0f),
      lrmix(0.0f),
      lpfl(new AnalogFilter(LOWPASS2, LOWPASS_BUILT, 1.0f, 0, samplerate, buffersize)),
      lpfr(new AnalogFilter(LOWPASS2, LOWPASS_BUILT, 1.0f, 0, samplerate, buffersize)),
      hpfl(new AnalogFilter(HIGHPASS2, HIGHPASS_BUILT, 1.0f, 0, samplerate, buffersize)),
      hpfr(new AnalogFilter(HIGHPASS2, HIGHPASS_BUILT, 1.0f, 0, samplerate, buffersize)) {
  // The four filters must exist by now, since loading a row sets their cutoffs and resets them.
  choosepreset(Ppreset);
  reset();
}

Distorsion::~Distorsion() {
  delete lpfl;
  delete lpfr;
  delete hpfl;
  delete hpfr;
}

void Distorsion::reset() {
  lpfl->reset();
  hpfl->reset();
  lpfr->reset();
  hpfr->reset();
}

void Distorsion::choosepreset(unsigned char npreset) {
  if (npreset >= DISTORSION_PRESETS) npreset = DISTORSION_PRESETS - 1;
  for (int n = 0; n < DISTORSION_PARAMETERS; ++n)
    setparameter(n, DISTORSION_PRESET_TABLE[npreset][n]);
  // A system distortion loads at two thirds of the row's volume, truncated.
  if (!insertion) setvolume(static_cast<unsigned char>(DISTORSION_PRESET_TABLE[npreset][0] / 1.5));
  Ppreset = npreset;
  reset();
}

void Distorsion::setvolume(unsigned char value) {
  Pvolume = value;
  // An insertion effect uses the same linear gain for both volumes. Otherwise the wet gain stays
  // at 1 and the return follows an exponential from 0.04 at byte 0 to 4 at 127; the first preset,
  // loaded as a system effect at 84, returns about 0.84.
  if (insertion) {
    returnvolume = wetvolume = static_cast<float>(value / 127.0);
  } else {
    returnvolume = static_cast<float>(4.0 * std::pow(0.01, 1.0 - value / 127.0));
    wetvolume = 1.0f;
  }
  if (value == 0) reset();
}

void Distorsion::setlowpass(unsigned char value) {
  Plowpass = value;
  // Both sides are retuned even in mono, so the right filter already has the proper cutoff when
  // stereo is switched on.
  const float f = cutoff(value, 40.0);
  lpfl->setfrequency(f);
  lpfr->setfrequency(f);
}

void Distorsion::sethighpass(unsigned char value) {
  Phighpass = value;
  // Above the Nyquist guard the high-pass stops everything (presets 2 and 3 at 11025 Hz).
  const float f = cutoff(value, 20.0);
  hpfl->setfrequency(f);
  hpfr->setfrequency(f);
}

void Distorsion::setparameter(int npar, unsigned char value) {
  switch (npar) {
    case 0:
      setvolume(value);
      break;
    case 1:
      Ppanning = value;
      // The half step puts the exact centre at 63, which gives 0.5; 64 gives about 0.508.
      panning = static_cast<float>((value + 0.5) / 127.0);
      break;
    case 2:
      Plrmix = value;
      lrmix = static_cast<float>(value / 127.0);
      break;
    case 3:
      Pdrive = value;
      break;
    case 4:
      Plevel = value;
      break;
    case 5:
      Pwaveshape = value > MAX_CURVE ? MAX_CURVE : value;
      break;
    case 6:
      Pnegate = value > 1 ? 1 : value;
      break;
    case 7:
      setlowpass(value);
      break;
    case 8:
      sethighpass(value);
      break;
    case 9:
      Pstereo = value > 1 ? 1 : value;
      break;
    case 10:
      Pprefilter = value;
      break;
    default:
      break;
  }
}

unsigned char Distorsion::getparameter(int npar) const {
  switch (npar) {
    case 0:
      return Pvolume;
    case 1:
      return Ppanning;
    case 2:
      return Plrmix;
    case 3:
      return Pdrive;
    case 4:
      return Plevel;
    case 5:
      return Pwaveshape;
    case 6:
      return Pnegate;
    case 7:
      return Plowpass;
    case 8:
      return Phighpass;
    case 9:
      return Pstereo;
    case 10:
      return Pprefilter;
    default:
      return 0;
  }
}

void Distorsion::applyfilters(float *left, float *right) {
  lpfl->filterbuffer(left);
  hpfl->filterbuffer(left);
  // In mono the right buffer has not been filled yet when this runs, so its filters are skipped.
  if (Pstereo != 0) {
    lpfr->filterbuffer(right);
    hpfr->filterbuffer(right);
  }
}

void Distorsion::process(const StereoPair &input) {
  const int n = buffersize;
  // Drive 32 is unity gain; 0 gives about 0.67 and 127 about 3.33. The same byte also goes to the
  // waveshaper, so one control acts twice.
  float gain = static_cast<float>(std::pow(5.0, (Pdrive - 32.0) / 127.0));
  // Negating ahead of the shaper makes a difference beyond polarity when the curve treats positive
  // and negative samples differently.
  if (Pnegate != 0) gain = -gain;
  const float p = panning;
  const float q = 1.0f - panning;

  if (Pstereo != 0) {
    for (int i = 0; i < n; ++i) {
      outleft[i] = gain * input.left[i] * p;
      outright[i] = gain * input.right[i] * q;
    }
  } else {
    for (int i = 0; i < n; ++i) outleft[i] = gain * (p * input.left[i] + q * input.right[i]);
  }

  // Exactly one of the two applyfilters calls runs in a block, so the filters process each sample
  // once. The stored curve is zero-based, hence the + 1 that selects shapes 1 to 14.
  if (Pprefilter != 0) applyfilters(outleft, outright);
  waveshape(n, outleft, Pwaveshape + 1, Pdrive);
  if (Pstereo != 0) waveshape(n, outright, Pwaveshape + 1, Pdrive);
  if (Pprefilter == 0) applyfilters(outleft, outright);
  // The copy waits until shaping and filtering are done and must come before the cross-mix, which
  // reads both sides. With equal sides that mix changes nothing but rounding.
  if (Pstereo == 0)
    for (int i = 0; i < n; ++i) outright[i] = outleft[i];

  // The byte spans -40 dB to +20 dB, a factor of 0.01 to 10, doubled on the next line. A level of
  // 70 is about -6.9 dB, or 0.45, so the final gain is about 0.90.
  const float level = static_cast<float>(std::pow(10.0, (60.0 * Plevel / 127.0 - 40.0) / 20.0));
  const float a = 2.0f * level;
  const float mix = lrmix;
  const float keep = 1.0f - lrmix;
  for (int i = 0; i < n; ++i) {
    // Both samples are copied first because the left output is overwritten before the right one is
    // computed from it.
    const float l = outleft[i];
    const float r = outright[i];
    outleft[i] = a * (l * keep + r * mix);
    outright[i] = a * (r * keep + l * mix);
  }
}
