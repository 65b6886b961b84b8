// Chorus: per side a delay line read at a delay swept by the stereo LFO, with feedback.
#include "effects/Chorus.h"

#include <cmath>
#include <cstdio>

namespace {

// Delays each side by a time that follows the LFO and feeds part of the delayed signal back into
// the line. process cross-mixes the inputs, passes them sample by sample through delaysample, then
// applies the optional sign flip and the panning to the outputs. getdelay turns an LFO reading
// into samples once per block, and the delay slides from the previous block's value to the new
// one. Parameter changes therefore reach the delay at the next block, without clearing the lines.
constexpr int CHORUS_PRESETS = 10;
constexpr int CHORUS_PARAMETERS = 12;
// Rows of settings; column c is parameter c.
constexpr unsigned char CHORUS_PRESET_TABLE[CHORUS_PRESETS][CHORUS_PARAMETERS] = {
    {64, 64, 50, 0, 0, 90, 40, 85, 64, 119, 0, 0},   {64, 64, 45, 0, 0, 98, 56, 90, 64, 19, 0, 0},
    {64, 64, 29, 0, 1, 42, 97, 95, 90, 127, 0, 0},   {64, 64, 26, 0, 0, 42, 115, 18, 90, 127, 0, 0},
    {64, 64, 29, 117, 0, 50, 115, 9, 31, 127, 0, 1}, {64, 64, 57, 0, 0, 60, 23, 3, 62, 0, 0, 0},
    {64, 64, 33, 34, 1, 40, 35, 3, 109, 0, 0, 0},    {64, 64, 53, 34, 1, 94, 35, 3, 54, 0, 0, 1},
    {64, 64, 40, 0, 1, 62, 12, 19, 97, 0, 0, 0},     {64, 64, 55, 105, 0, 24, 39, 19, 17, 0, 0, 1},
};

// Seconds of line per side.
constexpr double CHORUS_LINE_SECONDS = 0.25;

}  // namespace

Chorus::Chorus(bool insertion_, float *outleft_, float *outright_, int samplerate_, int buffersize_)
    : Effect(insertion_, outleft_, outright_, nullptr, 0, samplerate_, buffersize_),
      lfo(samplerate, buffersize),
      Pvolume(0),
      Ppanning(0),
      Pdepth(0),
      Pdelay(0),
      Pfeedback(0),
      Plrmix(0),
      Pzerodelay(0),
      Psubtract(0),
      depth(0.0f),
      delay(0.0f),
      feedback(0.0f),
      lrmix(0.0f),
      pan(0.0f),
      leftdelayold(0.0f),
      leftdelaynew(0.0f),
      rightdelayold(0.0f),
      rightdelaynew(0.0f),
      lfoleft(0.0f),
      lforight(0.0f),
      maxdelay(static_cast<int>(samplerate * CHORUS_LINE_SECONDS)),
      leftline(maxdelay),
      rightline(maxdelay),
      leftpos(0),
      rightpos(0) {
  // The preset has to come first, because getdelay below uses the depth and delay it sets. process
  // copies the new delays into the old ones before its own reading, so only the new pair needs a
  // value here.
  choosepreset(Ppreset);
  // The first block glides from the delay of this one reading.
  lfo.nextvalues(lfoleft, lforight);
  leftdelaynew = getdelay(lfoleft);
  rightdelaynew = getdelay(lforight);
  reset();
}

Chorus::~Chorus() = default;

void Chorus::reset() {
  leftline.clear();
  rightline.clear();
}

void Chorus::choosepreset(unsigned char npreset) {
  if (npreset >= CHORUS_PRESETS) npreset = CHORUS_PRESETS - 1;
  for (int n = 0; n < CHORUS_PARAMETERS; ++n) setparameter(n, CHORUS_PRESET_TABLE[npreset][n]);
  Ppreset = npreset;
}

void Chorus::setvolume(unsigned char value) {
  Pvolume = value;
  setlinearvolume(value);
}

void Chorus::setdepth(unsigned char value) {
  Pdepth = value;
  // Subtracting 1 makes byte 0 exactly zero, and the exponential leaves finer steps at the low
  // end: 40 gives about 2.7 ms, 127 gives 63 ms.
  depth = static_cast<float>((std::pow(8.0, value / 127.0 * 2.0) - 1.0) / 1000.0);
}

void Chorus::setdelay(unsigned char value) {
  Pdelay = value;
  // Same shape as the depth with base 10: byte 85 gives about 20.8 ms, so with a depth byte of 40
  // the delay sweeps from about 20.8 to 23.5 ms.
  delay = static_cast<float>((std::pow(10.0, value / 127.0 * 2.0) - 1.0) / 1000.0);
}

float Chorus::getdelay(float x) const {
  // With zero delay set, the LFO reading is ignored, though process still advances the LFO.
  // Switching it on glides the delay down to 0 over one block rather than jumping.
  float result = Pzerodelay ? 0.0f : (x * depth + delay) * static_cast<float>(samplerate);
  // The mappings stay below 0.163 s, so this only guards the line's end.
  if (result + 0.5 >= maxdelay) {
    fprintf(stderr,
            "WARNING: Chorus::getdelay(..) too big delay (see setdelay and setdepth funcs.)\n");
    result = static_cast<float>(maxdelay - 1);
  }
  return result;
}

void Chorus::setparameter(int npar, unsigned char value) {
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
      setdelay(value);
      break;
    case 8:
      Pfeedback = value;
      // Bytes 0..127 give about -0.998 to 0.983. Staying below 1 in magnitude is what makes the
      // echoes die away.
      feedback = static_cast<float>((value - 64.0) / 64.1);
      break;
    case 9:
      Plrmix = value;
      lrmix = static_cast<float>(value / 127.0);
      break;
    case 10:
      Pzerodelay = value > 1 ? 1 : value;
      break;
    case 11:
      Psubtract = value > 1 ? 1 : value;
      break;
    default:
      break;
  }
}

unsigned char Chorus::getparameter(int npar) const {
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
      return Pdelay;
    case 8:
      return Pfeedback;
    case 9:
      return Plrmix;
    case 10:
      return Pzerodelay;
    case 11:
      return Psubtract;
    default:
      return 0;
  }
}

float Chorus::delaysample(SampleBuffer &line, int &pos, float d, float in) const {
  const int m = maxdelay;
  if (++pos >= m) pos = 0;
  // Position arithmetic in float, as the sound has it: the fraction's
  // resolution shrinks with the line length.
  const float p = pos - d + 2 * m;
  // Adding two line lengths keeps p positive for delays inside the line, so the cast rounds down
  // and the remainder is a valid index. The slot before n is blended in, which makes the real
  // delay d + 1: with m = 11025, pos = 100 and d = 10.25, p is 22139.75, n is 89 and f is 0.75,
  // giving a quarter of slot 88 plus three quarters of slot 89.
  const int n = static_cast<int>(p) % m;
  const float f = p - std::floor(p);
  // Read before write: at delay 0 this is the sample written one step ago.
  const float out = (1.0f - f) * line[(n - 1 + m) % m] + f * line[n];
  line[pos] = in + out * feedback;
  return out;
}

void Chorus::process(const StereoPair &input) {
  const int n = buffersize;
  // This must precede the new readings, so that each block starts at the delay the last one was
  // heading for. With 4 samples, going from 100 to 108 uses 100, 102, 104 and 106, and the next
  // block opens at 108.
  leftdelayold = leftdelaynew;
  rightdelayold = rightdelaynew;
  lfo.nextvalues(lfoleft, lforight);
  leftdelaynew = getdelay(lfoleft);
  rightdelaynew = getdelay(lforight);

  const float mix = lrmix;
  const float keep = 1.0f - lrmix;
  const float blocklength = static_cast<float>(n);
  for (int i = 0; i < n; ++i) {
    // The mix happens ahead of the lines, so the feedback carries it too. At 127 the sides are
    // fully swapped.
    const float inl = input.left[i] * keep + input.right[i] * mix;
    const float inr = input.right[i] * keep + input.left[i] * mix;
    // The delay glides linearly across the block.
    const float ahead = static_cast<float>(n - i);
    const float done = static_cast<float>(i);
    const float dl = (leftdelayold * ahead + leftdelaynew * done) / blocklength;
    outleft[i] = delaysample(leftline, leftpos, dl, inl);
    const float dr = (rightdelayold * ahead + rightdelaynew * done) / blocklength;
    outright[i] = delaysample(rightline, rightpos, dr, inr);
  }

  // The flip comes after the lines are written, so the feedback path keeps its sign.
  if (Psubtract) {
    for (int i = 0; i < n; ++i) {
      outleft[i] = -outleft[i];
      outright[i] = -outright[i];
    }
  }
  const float panleft = pan;
  const float panright = 1.0f - pan;
  for (int i = 0; i < n; ++i) {
    outleft[i] *= panleft;
    outright[i] *= panright;
  }
}
