// Phaser: a swept chain of first-order all-passes per side, in a normal and an analog mode.
#include "effects/Phaser.h"

#include <cmath>

namespace {

// Each block draws one LFO value per side, turns it into a sweep coefficient and glides there from
// the previous block's coefficient while every sample runs through that side's all-pass chain.
// Panalog picks between two chains that keep separate stage memories but share the old gains and
// the feedback values, so those carry over from block to block. Setting a parameter stores the
// byte for reading back and, where the audio loops need one, a derived float. Changing the stage
// count clears all running state.
constexpr int PHASER_PRESETS = 12;
constexpr int PHASER_PARAMETERS = 15;
// Rows of settings; column c is parameter c. Rows 6..11 are analog.
constexpr unsigned char PHASER_PRESET_TABLE[PHASER_PRESETS][PHASER_PARAMETERS] = {
    {64, 64, 36, 0, 0, 64, 110, 64, 1, 0, 0, 20, 0, 0, 0},
    {64, 64, 35, 0, 0, 88, 40, 64, 3, 0, 0, 20, 0, 0, 0},
    {64, 64, 31, 0, 0, 66, 68, 107, 2, 0, 0, 20, 0, 0, 0},
    {39, 64, 22, 0, 0, 66, 67, 10, 5, 0, 1, 20, 0, 0, 0},
    {64, 64, 20, 0, 1, 110, 67, 78, 10, 0, 0, 20, 0, 0, 0},
    {64, 64, 53, 100, 0, 58, 37, 78, 3, 0, 0, 20, 0, 0, 0},
    {64, 64, 14, 0, 1, 64, 64, 40, 4, 10, 0, 110, 1, 20, 1},
    {64, 64, 14, 5, 1, 64, 70, 40, 6, 10, 0, 110, 1, 20, 1},
    {64, 64, 9, 0, 0, 64, 60, 40, 8, 10, 0, 40, 0, 20, 1},
    {64, 64, 14, 10, 0, 64, 45, 80, 7, 10, 1, 110, 1, 20, 1},
    {25, 64, 127, 10, 0, 64, 25, 16, 8, 100, 0, 25, 0, 20, 1},
    {64, 64, 1, 10, 1, 64, 70, 40, 12, 10, 0, 110, 1, 20, 1},
};

// Stage mismatch of the analog chain; the second six are the first six negated.
constexpr float PHASER_OFFSETS[PHASER_MAX_STAGES] = {
    -0.2509303f, 0.9408924f,  0.998f,  -0.3486182f, -0.2762545f, -0.5215785f,
    0.2509303f,  -0.9408924f, -0.998f, 0.3486182f,  0.2762545f,  0.5215785f};

// Value of parameter 4 that turns on the barber pole.
constexpr unsigned char BARBERPOLE_SHAPE = 2;
// Bounds of the sweep coefficient.
constexpr float PHASER_MIN_GAIN = 1e-5f;
// Staying below 1 keeps the normal sections' feedback stable, and in analog mode keeps 1 - g
// positive under the square root.
constexpr float PHASER_MAX_GAIN = 0.99999f;

float clampgain(float g) {
  if (g < PHASER_MIN_GAIN) return PHASER_MIN_GAIN;
  if (g > PHASER_MAX_GAIN) return PHASER_MAX_GAIN;
  return g;
}

}  // namespace

Phaser::Phaser(bool insertion_, float *outleft_, float *outright_, int samplerate_, int buffersize_)
    : Effect(insertion_, outleft_, outright_, nullptr, 0, samplerate_, buffersize_),
      lfo(samplerate, buffersize),
      Pvolume(0),
      Ppanning(0),
      Pdistortion(0),
      Pdepth(0),
      Pwidth(0),
      Pfeedback(0),
      Poffset(0),
      Plrmix(0),
      Pstages(0),
      Psubtract(0),
      Pphase(0),
      Phyper(0),
      Panalog(0),
      barberpole(false),
      distortion(0.0f),
      width(0.0f),
      offsetamount(0.0f),
      pan(0.0f),
      feedback(0.0f),
      depth(0.0f),
      lrmix(0.0f),
      phase(0.0f),
      oldleft(new float[2 * PHASER_MAX_STAGES]()),
      oldright(new float[2 * PHASER_MAX_STAGES]()),
      analogxleft(new float[PHASER_MAX_STAGES]()),
      analogxright(new float[PHASER_MAX_STAGES]()),
      analogyleft(new float[PHASER_MAX_STAGES]()),
      analogyright(new float[PHASER_MAX_STAGES]()),
      gainstepleft(0.0f),
      gainstepright(0.0f),
      oldgainleft(0.0f),
      oldgainright(0.0f),
      fbleft(0.0f),
      fbright(0.0f),
      invblock(0.0f),
      offsets(),
      resmin(0.0f),
      resmax(0.0f),
      resratio(0.0f),
      capacitance(0.0f),
      capfactor(0.0f) {
  // The preset load ends up in reset through parameter 8, so the stage memories must already be
  // allocated; the initialiser list has done that by now.
  initanalogconstants();
  choosepreset(Ppreset);
  reset();
}

Phaser::~Phaser() {
  delete[] oldleft;
  delete[] oldright;
  delete[] analogxleft;
  delete[] analogxright;
  delete[] analogyleft;
  delete[] analogyright;
}

void Phaser::initanalogconstants() {
  for (int j = 0; j < PHASER_MAX_STAGES; ++j) offsets[j] = PHASER_OFFSETS[j];
  resmin = 625.0f;
  resmax = 22000.0f;
  resratio = resmin / resmax;
  capacitance = 5e-8f;
  // At 44100 Hz this is 2 * 44100 * 5e-8 = 0.00441, the value the swept conductance is compared
  // with in every analog stage.
  capfactor = 2.0f * static_cast<float>(samplerate) * capacitance;
  invblock = 1.0f / static_cast<float>(buffersize);
}

void Phaser::reset() {
  oldgainleft = oldgainright = 0.0f;
  fbleft = fbright = 0.0f;
  // Only the entries in use are cleared. Stages added later are still clean when they start,
  // because setstages stores the new count before it calls this.
  for (int j = 0; j < 2 * Pstages; ++j) oldleft[j] = oldright[j] = 0.0f;
  for (int j = 0; j < Pstages; ++j) {
    analogxleft[j] = analogxright[j] = 0.0f;
    analogyleft[j] = analogyright[j] = 0.0f;
  }
}

// A number past the table takes the last row. Loading goes through setparameter, so the derived
// floats follow the bytes, and column 8 clears the chains on the way.
void Phaser::choosepreset(unsigned char npreset) {
  if (npreset >= PHASER_PRESETS) npreset = PHASER_PRESETS - 1;
  for (int n = 0; n < PHASER_PARAMETERS; ++n) setparameter(n, PHASER_PRESET_TABLE[npreset][n]);
  Ppreset = npreset;
}

void Phaser::setvolume(unsigned char value) {
  Pvolume = value;
  setlinearvolume(value);
}

void Phaser::setstages(unsigned char value) {
  // The memories are allocated for the most stages once, so a change only
  // clears them.
  Pstages = value > PHASER_MAX_STAGES ? PHASER_MAX_STAGES : value;
  reset();
}

void Phaser::setparameter(int npar, unsigned char value) {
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
    case 5:
      lfo.setparameter(npar, value);
      break;
    case 4:
      lfo.setparameter(npar, value);
      // The flag is kept beside the LFO's own shape, because getparameter answers from it first
      // and processanalog tests it for every sample.
      barberpole = value == BARBERPOLE_SHAPE;
      break;
    case 6:
      Pdepth = value;
      depth = static_cast<float>(value / 127.0);
      break;
    case 7:
      Pfeedback = value;
      // Byte 64 gives exactly 0. Dividing by 64.2 keeps the loop gain under 1 at both ends of
      // 0..127: byte 0 gives -0.997 and byte 127 gives 0.981.
      feedback = static_cast<float>((value - 64.0) / 64.2);
      break;
    case 8:
      setstages(value);
      break;
    case 9:
      // One byte serves both modes: normal mode reads it as lrmix, analog mode as offsetamount.
      // Both copies must change together, since getparameter returns only Plrmix.
      Plrmix = Poffset = value;
      lrmix = offsetamount = static_cast<float>(value / 127.0);
      break;
    case 10:
      Psubtract = value > 1 ? 1 : value;
      break;
    case 11:
      Pphase = Pwidth = value;
      phase = width = static_cast<float>(value / 127.0);
      break;
    case 12:
      Phyper = value > 1 ? 1 : value;
      break;
    case 13:
      Pdistortion = value;
      distortion = static_cast<float>(value / 127.0);
      break;
    case 14:
      Panalog = value;
      break;
    default:
      break;
  }
}

unsigned char Phaser::getparameter(int npar) const {
  switch (npar) {
    case 0:
      return Pvolume;
    case 1:
      return Ppanning;
    case 2:
    case 3:
    case 5:
      return lfo.getparameter(npar);
    case 4:
      // The barber pole reads back as the value that set it, so saving and
      // loading keep it.
      return barberpole ? BARBERPOLE_SHAPE : lfo.Pshape;
    case 6:
      return Pdepth;
    case 7:
      return Pfeedback;
    case 8:
      return Pstages;
    case 9:
      return Plrmix;
    case 10:
      return Psubtract;
    case 11:
      return Pphase;
    case 12:
      return Phyper;
    case 13:
      return Pdistortion;
    case 14:
      return Panalog;
    default:
      return 0;
  }
}

void Phaser::process(const StereoPair &input) {
  if (Panalog)
    processanalog(input);
  else
    processnormal(input);
}

void Phaser::negatebuffer(float *block, int n) {
  for (int i = 0; i < n; ++i) block[i] = -block[i];
}

// x = 0 leaves the sides alone, 0.5 gives both the mean and 1 swaps them. The old left value is
// saved because the right side still needs it after l is overwritten.
void Phaser::crossmixlr(float &l, float &r, float x) {
  const float l0 = l;
  l = l0 * (1.0f - x) + r * x;
  r = r * (1.0f - x) + l0 * x;
}

float Phaser::sweepgain(float lfovalue) const {
  // Evaluated in double, once per block, and stored as float.
  const double shaped = (std::exp(lfovalue * 2.0) - 1.0) / (std::exp(2.0) - 1.0);
  // The exponential curve keeps 0 and 1 in place but bends the middle down, 0.5 becoming 0.27.
  // With depth 110 and phase 20 (0.866 and 0.157), an LFO value of 0 gives 0.979 and a value of 1
  // gives 0.249.
  const double g = 1.0 - phase * (1.0 - depth) - depth * (1.0 - phase) * shaped;
  return clampgain(static_cast<float>(g));
}

float Phaser::allpassstages(float *old, float gain, float x) const {
  const int sections = 2 * Pstages;
  for (int j = 0; j < sections; ++j) {
    const float m = old[j];
    // Each section is y = m - g * (g * m + x), which passes all frequencies at equal level and
    // shifts only their phase. The output needs the memory's previous content, hence the copy in
    // m.
    old[j] = gain * m + x;
    x = m - gain * old[j];
  }
  return x;
}

void Phaser::processnormal(const StereoPair &input) {
  const int n = buffersize;
  float a, b;
  lfo.nextvalues(a, b);
  const float gleft = sweepgain(a);
  const float gright = sweepgain(b);

  const float panleft = pan;
  const float panright = 1.0f - pan;
  const float blocklength = static_cast<float>(n);
  float fbl = fbleft, fbr = fbright;
  for (int i = 0; i < n; ++i) {
    // t runs from 0 to (n - 1)/n, so a block starts exactly on the old coefficient and stops one
    // step short of the new one, which is where the next block begins. After a reset the glide
    // starts from 0.
    const float t = static_cast<float>(i) / blocklength;
    float l = input.left[i] * panleft + fbl;
    float r = input.right[i] * panright + fbr;
    // The sweep glides from last block's coefficient to this one's.
    const float gl = gleft * t + (1.0f - t) * oldgainleft;
    const float gr = gright * t + (1.0f - t) * oldgainright;
    l = allpassstages(oldleft, gl, l);
    r = allpassstages(oldright, gr, r);
    crossmixlr(l, r, lrmix);
    // Taken after the cross-mix, so with lrmix above 0 each side's feedback also holds some of the
    // other side. It enters at the next sample, after the panning gain.
    fbl = l * feedback;
    fbr = r * feedback;
    outleft[i] = l;
    outright[i] = r;
  }
  fbleft = fbl;
  fbright = fbr;
  oldgainleft = gleft;
  oldgainright = gright;

  // The inversion comes after the feedback is stored, so it changes how the output adds to a dry
  // signal but not the loop itself.
  if (Psubtract) {
    negatebuffer(outleft, n);
    negatebuffer(outright, n);
  }
}

void Phaser::analogstages(float &xl, float &xr, float gl, float gr, float &dl, float &dr, float fbl,
                          float fbr) {
  // All in single precision: the stages' sound depends on it. The two sides
  // run side by side, so their chains of divisions overlap.
  float l = xl, r = xr;
  for (int j = 0; j < Pstages; ++j) {
    // Every table entry is smaller than 1 in size, so the mismatch stays positive up to byte 127:
    // 1 - 0.998 = 0.002 at the least.
    const float mismatch = 1.0f + offsetamount * offsets[j];
    const float resconst = 1.0f + mismatch * resratio;

    const float ddl = mismatch * (1.0f + 2.0f * (gl + 0.25f) * dl * dl * distortion);
    const float bl = (resconst - gl) / (ddl * resmin);
    // b acts as a conductance, positive while g is below 1, which holds k between -1 and 1. At
    // 44100 Hz without mismatch or distortion, g = 0 gives b = 0.00165 and k = 0.46, while g near
    // 1 gives k = 0.98.
    const float kl = (capfactor - bl) / (bl + capfactor);
    analogyleft[j] = kl * (l + analogyleft[j]) - analogxleft[j];
    // This must run before the input memory is overwritten on the next line. The result feeds the
    // distortion term of the following stage, and the last stage's result feeds the first stage of
    // the next sample.
    dl = analogyleft[j] + (1.0f - kl) * analogxleft[j];
    analogxleft[j] = l;
    l = analogyleft[j];

    const float ddr = mismatch * (1.0f + 2.0f * (gr + 0.25f) * dr * dr * distortion);
    const float br = (resconst - gr) / (ddr * resmin);
    const float kr = (capfactor - br) / (br + capfactor);
    analogyright[j] = kr * (r + analogyright[j]) - analogxright[j];
    dr = analogyright[j] + (1.0f - kr) * analogxright[j];
    analogxright[j] = r;
    r = analogyright[j];

    // The feedback enters after the second stage, so never with one stage.
    if (j == 1) {
      l += fbl;
      r += fbr;
    }
  }
  xl = l;
  xr = r;
}

void Phaser::processanalog(const StereoPair &input) {
  const int n = buffersize;
  float a, b;
  lfo.nextvalues(a, b);
  // The sum can leave 0..1, so it is clamped before the root. With width 110, depth 64 and an LFO
  // value of 0.5 it is 0.437; Phyper squares that to 0.191, and the root of 1 - 0.191 gives 0.899.
  float gleft = clampgain(width * a + (depth - 0.5f));
  float gright = clampgain((depth - 0.5f) + width * b);
  if (Phyper) {
    gleft *= gleft;
    gright *= gright;
  }
  gleft = std::sqrt(1.0f - gleft);
  gright = std::sqrt(1.0f - gright);

  gainstepleft = (gleft - oldgainleft) * invblock;
  gainstepright = (gright - oldgainright) * invblock;
  float gl = oldgainleft;
  float gr = oldgainright;
  // The target is stored, not the running gain, so neither rounding in the steps nor the barber
  // pole's turns reach the next block.
  oldgainleft = gleft;
  oldgainright = gright;

  const float panleft = pan;
  const float panright = 1.0f - pan;
  float dl = 0.0f, dr = 0.0f;
  float fbl = fbleft, fbr = fbright;
  for (int i = 0; i < n; ++i) {
    gl += gainstepleft;
    gr += gainstepright;
    float xl = input.left[i] * panleft;
    float xr = panright * input.right[i];
    if (barberpole) {
      // The running gains themselves turn.
      gl = std::fmod(gl + 0.25f, PHASER_MAX_GAIN);
      gr = std::fmod(gr + 0.25f, PHASER_MAX_GAIN);
    }
    if (Pstages > 0) analogstages(xl, xr, gl, gr, dl, dr, fbl, fbr);
    fbl = feedback * xl;
    fbr = feedback * xr;
    outleft[i] = xl;
    outright[i] = xr;
  }
  fbleft = fbl;
  fbright = fbr;

  if (Psubtract) {
    negatebuffer(outleft, n);
    negatebuffer(outright, n);
  }
}
