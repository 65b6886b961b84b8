// Alienwah: per side a complex one-pole loop over a short tap line, its coefficient turned by the
// LFO.
#include "effects/Alienwah.h"

#include <cmath>

#include "core/globals.h"

namespace {

// Runs each side through a ring of complex values: the value stored one line length ago is
// multiplied by a coefficient, the input is added, and the real part becomes the output. process
// reads the LFO once per block, derives a coefficient for each side and glides to it from the
// previous block's, kept in coefleftold and coefrightold. Both lines share linepos, and setting
// the delay goes through reset, which keeps that position below the length in use.
constexpr int ALIENWAH_PRESETS = 4;
constexpr int ALIENWAH_PARAMETERS = 11;
// Rows of settings; column c is parameter c.
constexpr unsigned char ALIENWAH_PRESET_TABLE[ALIENWAH_PRESETS][ALIENWAH_PARAMETERS] = {
    {127, 64, 70, 0, 0, 62, 60, 105, 25, 0, 64},
    {127, 64, 73, 106, 0, 101, 60, 105, 17, 0, 64},
    {127, 64, 63, 0, 1, 100, 112, 105, 31, 0, 42},
    {93, 64, 25, 0, 1, 66, 101, 11, 47, 0, 86},
};

// Smallest feedback magnitude.
constexpr double ALIENWAH_MIN_FEEDBACK = 0.4;

}  // namespace

Alienwah::Alienwah(bool insertion_, float *outleft_, float *outright_, int samplerate_,
                   int buffersize_)
    : Effect(insertion_, outleft_, outright_, nullptr, 0, samplerate_, buffersize_),
      lfo(samplerate, buffersize),
      Pvolume(0),
      Ppanning(0),
      Pdepth(0),
      Pfeedback(0),
      Plrmix(0),
      Pdelay(0),
      Pphase(0),
      pan(0.0f),
      feedback(0.0f),
      depth(0.0f),
      lrmix(0.0f),
      phase(0.0f),
      lineleft(new complexf[ALIENWAH_MAX_DELAY]()),
      lineright(new complexf[ALIENWAH_MAX_DELAY]()),
      coefleftold{0.0f, 0.0f},
      coefrightold{0.0f, 0.0f},
      linepos(0) {
  // The lines must already be allocated, because loading a row reaches setdelay, which clears
  // them. The old coefficients are set last since they start from the feedback this preset
  // chooses.
  choosepreset(Ppreset);
  reset();
  coefleftold = {feedback, 0.0f};
  coefrightold = {feedback, 0.0f};
}

Alienwah::~Alienwah() {
  delete[] lineleft;
  delete[] lineright;
}

void Alienwah::reset() {
  // setdelay stores the new length before calling this, so entries left over from an earlier,
  // longer line are cleared before they are read again. The position must restart too: 20 would
  // lie outside a line cut to 5 taps.
  const int n = taps();
  for (int j = 0; j < n; ++j) lineleft[j] = lineright[j] = {0.0f, 0.0f};
  linepos = 0;
}

void Alienwah::choosepreset(unsigned char npreset) {
  // A number past the table loads the last row, so 9 is stored as preset 3.
  if (npreset >= ALIENWAH_PRESETS) npreset = ALIENWAH_PRESETS - 1;
  for (int n = 0; n < ALIENWAH_PARAMETERS; ++n) setparameter(n, ALIENWAH_PRESET_TABLE[npreset][n]);
  // A system alienwah loads at half volume.
  if (!insertion) setvolume(ALIENWAH_PRESET_TABLE[npreset][0] >> 1);
  Ppreset = npreset;
}

void Alienwah::setvolume(unsigned char value) {
  Pvolume = value;
  setlinearvolume(value);
}

void Alienwah::setdepth(unsigned char value) {
  Pdepth = value;
  depth = static_cast<float>(value / 127.0);
}

void Alienwah::setfeedback(unsigned char value) {
  Pfeedback = value;
  // A byte of 105 gives sqrt(41 / 64.1), about 0.80, and 11 gives about -0.91. Dividing by 64.1
  // keeps the magnitude below 1 for bytes 0..127, so the loop decays. Bytes 54..74 all land on the
  // minimum and differ only in sign.
  double f = std::sqrt(std::fabs((value - 64.0) / 64.1));
  if (f < ALIENWAH_MIN_FEEDBACK) f = ALIENWAH_MIN_FEEDBACK;
  feedback = static_cast<float>(value < 64 ? -f : f);
}

void Alienwah::setdelay(unsigned char value) {
  // The lines are allocated for the longest delay once, so a change only
  // clears them.
  Pdelay = value > ALIENWAH_MAX_DELAY ? ALIENWAH_MAX_DELAY : value;
  reset();
}

void Alienwah::setparameter(int npar, unsigned char value) {
  switch (npar) {
    case 0:
      setvolume(value);
      break;
    case 1:
      Ppanning = value;
      pan = static_cast<float>(value / 127.0);
      break;
    case 2:
    case 3:
    case 4:
    case 5:
      lfo.setparameter(npar, value);
      break;
    case 6:
      setdepth(value);
      break;
    case 7:
      setfeedback(value);
      break;
    case 8:
      setdelay(value);
      break;
    case 9:
      Plrmix = value;
      lrmix = static_cast<float>(value / 127.0);
      break;
    case 10:
      Pphase = value;
      phase = static_cast<float>((value - 64.0) / 64.0 * PI_10);
      break;
    default:
      break;
  }
}

unsigned char Alienwah::getparameter(int npar) const {
  switch (npar) {
    case 0:
      return Pvolume;
    case 1:
      return Ppanning;
    case 2:
    case 3:
    case 4:
    case 5:
      return lfo.getparameter(npar);
    case 6:
      return Pdepth;
    case 7:
      return Pfeedback;
    case 8:
      return Pdelay;
    case 9:
      return Plrmix;
    case 10:
      return Pphase;
    default:
      return 0;
  }
}

// Computes z = c * z0 + in, where z0 is what this slot received one turn of the line ago, and
// stores z for the next turn.
float Alienwah::loopsample(complexf *line, int pos, complexf c, float in) {
  const complexf z0 = line[pos];
  complexf z;
  z.re = c.re * z0.re - c.im * z0.im;
  z.im = c.re * z0.im + c.im * z0.re;
  z.re = z.re + in;
  line[pos] = z;
  return z.re;
}

void Alienwah::process(const StereoPair &input) {
  const int n = buffersize;
  float a, b;
  lfo.nextvalues(a, b);
  // Coefficients once per block, in double, stored as float.
  const double anglel = a * 2.0 * PI_10 * depth + phase;
  const double angler = b * 2.0 * PI_10 * depth + phase;
  const complexf cl = {static_cast<float>(feedback * std::cos(anglel)),
                       static_cast<float>(feedback * std::sin(anglel))};
  const complexf cr = {static_cast<float>(feedback * std::cos(angler)),
                       static_cast<float>(feedback * std::sin(angler))};

  // A loop of magnitude g can build up a gain of 1 / (1 - g), which this factor offsets: feedback
  // 0.8 gives level 0.2 against a gain of 5. outgain keeps the feedback's sign, so negative
  // feedback also inverts the output.
  const float level = 1.0f - std::fabs(feedback);
  const float inputgain = 1.0f - pan;
  const float outgain = feedback + 0.1f;
  const float mix = lrmix;
  const float keep = 1.0f - lrmix;
  const float blocklength = static_cast<float>(n);
  const int length = taps();
  int pos = linepos;
  for (int i = 0; i < n; ++i) {
    // The glide starts on the old coefficient and ends one step short of the new one, where the
    // next block begins. Interpolating both parts follows a straight chord, so the magnitude
    // cannot exceed the larger end.
    const float t = static_cast<float>(i) / blocklength;
    const complexf c1 = {cl.re * t + coefleftold.re * (1.0f - t),
                         cl.im * t + coefleftold.im * (1.0f - t)};
    const complexf c2 = {cr.re * t + coefrightold.re * (1.0f - t),
                         cr.im * t + coefrightold.im * (1.0f - t)};
    const float l =
        loopsample(lineleft, pos, c1, level * input.left[i] * inputgain) * 10.0f * outgain;
    const float r =
        loopsample(lineright, pos, c2, level * input.right[i] * inputgain) * 10.0f * outgain;
    if (++pos >= length) pos = 0;
    outleft[i] = l * keep + r * mix;
    outright[i] = r * keep + l * mix;
  }
  linepos = pos;
  coefleftold = cl;
  coefrightold = cr;
}
