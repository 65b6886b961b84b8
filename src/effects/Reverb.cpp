// Reverb: a mono sum through an optional pre-delay, bandwidth stage and filters into two comb
// banks.
#include "effects/Reverb.h"

#include <cmath>
#include <cstring>

#include "core/globals.h"
#include "dsp/AnalogFilter.h"
#include "dsp/Unison.h"

namespace {

// The stereo input becomes one mono signal that passes the optional pre-delay, bandwidth stage and
// filters, then feeds two separate sets of parallel combs, one per output side. Each side's sum
// runs through its all-passes in series and is scaled by room size and panning. The setters depend
// on one another: room size rebuilds the lines through the type, and the type recomputes the comb
// feedback, which depends on the new lengths. Bandwidth therefore has to be set after type and
// room size. Optional stages are null when off, and process tests the pointers.
constexpr int REVERB_PRESETS = 13;
constexpr int REVERB_PARAMETERS = 13;
// Rows of settings; column c is parameter c.
constexpr unsigned char REVERB_PRESET_TABLE[REVERB_PRESETS][REVERB_PARAMETERS] = {
    {80, 64, 63, 24, 0, 0, 0, 85, 5, 83, 1, 64, 20},
    {80, 64, 69, 35, 0, 0, 0, 127, 0, 71, 0, 64, 20},
    {80, 64, 69, 24, 0, 0, 0, 127, 75, 78, 1, 85, 20},
    {90, 64, 51, 10, 0, 0, 0, 127, 21, 78, 1, 64, 20},
    {90, 64, 53, 20, 0, 0, 0, 127, 75, 71, 1, 64, 20},
    {100, 64, 33, 0, 0, 0, 0, 127, 0, 106, 0, 30, 20},
    {100, 64, 21, 26, 0, 0, 0, 62, 0, 77, 1, 45, 20},
    {110, 64, 14, 0, 0, 0, 0, 127, 5, 71, 0, 25, 20},
    {85, 80, 84, 20, 42, 0, 0, 51, 0, 78, 1, 105, 20},
    {95, 64, 26, 60, 71, 0, 0, 114, 0, 64, 1, 64, 20},
    {90, 64, 40, 88, 71, 0, 0, 114, 0, 88, 1, 64, 20},
    {90, 64, 93, 15, 0, 0, 0, 114, 0, 77, 0, 95, 20},
    {90, 64, 111, 30, 0, 0, 0, 114, 90, 74, 1, 80, 20},
};

// Comb and all-pass lengths of the fixed types, in samples at 44100 Hz;
// combs i and i + 8 take column i mod 8, all-passes i and i + 4 column i mod 4.
constexpr int FIXED_COMB_LENGTHS[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
constexpr int FIXED_ALLPASS_LENGTHS[4] = {225, 341, 441, 556};
// The rate the length tables are written for.
constexpr double TABLE_RATE = 44100.0;
// The right side's extra length, in samples at 44100 Hz.
constexpr int RIGHT_EXTRA = 23;
// Largest parameter byte.
constexpr unsigned char MAX_BYTE = 127;
// Shortest line, in samples.
constexpr int MIN_LINE = 10;
// Type 0 draws each comb 800 + int(RND * 1400) and each all-pass 500 + int(RND * 500).
constexpr int RANDOM_COMB_BASE = 800, RANDOM_COMB_SPAN = 1400;
constexpr int RANDOM_ALLPASS_BASE = 500, RANDOM_ALLPASS_SPAN = 500;
// Feedback of the all-passes.
constexpr float ALLPASS_GAIN = 0.7f;
// The bandwidth stage: its voices and its delay line.
constexpr int BANDWIDTH_VOICES = 50;
constexpr float BANDWIDTH_MAXDELAY = 2.0f;

int randomlength(int base, int span) {
  return base + static_cast<int>(rnd() * span);
}

}  // namespace

Reverb::Reverb(bool insertion_, float *outleft_, float *outright_, int samplerate_, int buffersize_)
    : Effect(insertion_, outleft_, outright_, nullptr, 0, samplerate_, buffersize_),
      Pvolume(48),
      Ppanning(64),
      Ptime(64),
      Pinitialdelay(40),
      Pinitialfeedback(0),
      Plowpass(127),
      Phighpass(0),
      Pdamping(80),
      Ptype(1),
      Proomsize(64),
      Pbandwidth(30),
      pan(0.0f),
      initialdelaylen(0),
      initialdelaypos(0),
      initialfeedback(0.0f),
      damping(0.0f),
      roomsize(1.0f),
      roomgain(1.0f),
      bandwidthstage(nullptr),
      initialdelay(nullptr),
      lowpass(nullptr),
      highpass(nullptr),
      inputbuf(new float[buffersize]()) {
  // The first lengths are random in every type; the preset's type replaces them.
  for (int i = 0; i < COMBS; ++i) {
    // A preset sets the time (parameter 2) before the type (parameter 10), and settime reads these
    // lengths, so they need usable values before any line exists.
    comblen[i] = randomlength(RANDOM_COMB_BASE, RANDOM_COMB_SPAN);
    combfeedback[i] = -0.97f;
    combpos[i] = 0;
    combmemory[i] = 0.0f;
    // Null lets reset skip the line and lets settype delete it on the first build.
    comb[i] = nullptr;
  }
  for (int i = 0; i < ALLPASSES; ++i) {
    aplen[i] = randomlength(RANDOM_ALLPASS_BASE, RANDOM_ALLPASS_SPAN);
    appos[i] = 0;
    ap[i] = nullptr;
  }
  choosepreset(Ppreset);
  reset();
}

Reverb::~Reverb() {
  delete[] initialdelay;
  delete highpass;
  delete lowpass;
  for (float *line : comb) delete[] line;
  for (float *line : ap) delete[] line;
  delete[] inputbuf;
  delete bandwidthstage;
}

void Reverb::reset() {
  // Every line and filter may be absent here: a type change resets before
  // a filter is built, and the filters and pre-delay are off in many presets.
  for (int i = 0; i < COMBS; ++i) {
    if (comb[i]) std::memset(comb[i], 0, sizeof(float) * comblen[i]);
    combmemory[i] = 0.0f;
  }
  for (int i = 0; i < ALLPASSES; ++i)
    if (ap[i]) std::memset(ap[i], 0, sizeof(float) * aplen[i]);
  if (initialdelay) std::memset(initialdelay, 0, sizeof(float) * initialdelaylen);
  if (highpass) highpass->reset();
  if (lowpass) lowpass->reset();
}

void Reverb::choosepreset(unsigned char npreset) {
  if (npreset >= REVERB_PRESETS) npreset = REVERB_PRESETS - 1;
  // The column order matters: 10 builds the lines, 11 builds them again at the new room size, and
  // 12 then reaches the bandwidth stage that survives.
  for (int n = 0; n < REVERB_PARAMETERS; ++n) setparameter(n, REVERB_PRESET_TABLE[npreset][n]);
  // An insertion reverb loads at half volume.
  if (insertion) setvolume(REVERB_PRESET_TABLE[npreset][0] >> 1);
  Ppreset = npreset;
}

void Reverb::setvolume(unsigned char value) {
  Pvolume = value;
  if (insertion) {
    returnvolume = wetvolume = static_cast<float>(value / 127.0);
    // At volume 0 process returns early and the lines stand still. Clearing them now keeps an old
    // tail from sounding when the volume comes back up.
    if (value == 0) reset();
  } else {
    // An exponential scale over two decades: byte 127 gives 4 and byte 0 gives 0.04. The wet level
    // stays 1, as the master applies the return volume.
    returnvolume = static_cast<float>(4.0 * std::pow(0.01, 1.0 - value / 127.0));
    wetvolume = 1.0f;
  }
}

void Reverb::settime(unsigned char value) {
  Ptime = value;
  // t is the time in seconds for a 60 dB decay. Subtracting 0.97 rather than 1 keeps it above zero
  // at byte 0 (0.03 s); byte 64 gives 6.9 s.
  const double t = std::pow(60.0, value / 127.0) - 0.97;
  // Each comb's feedback follows from its own length, so long and short lines fade at the same
  // rate. At byte 64, 1116 samples at 44100 Hz give about -0.975; the minus sign inverts every
  // pass.
  for (int i = 0; i < COMBS; ++i)
    combfeedback[i] = static_cast<float>(
        -std::exp(static_cast<double>(comblen[i]) / samplerate * std::log(0.001) / t));
}

void Reverb::setinitialdelay(unsigned char value) {
  Pinitialdelay = value;
  delete[] initialdelay;
  initialdelay = nullptr;
  const double v = 50.0 * value / 127.0;
  const double ms = v * v - 1.0;
  // Byte 24 gives 9.45 squared less 1, or 88.3 ms, which is 3893 samples at 44100 Hz. Byte 0 gives
  // a negative length, and anything below 2 samples leaves the pointer null, which turns the
  // pre-delay off.
  initialdelaylen = static_cast<int>(ms * samplerate / 1000.0);
  if (initialdelaylen >= 2) {
    initialdelaypos = 0;
    initialdelay = new float[initialdelaylen]();
  }
}

void Reverb::setlowpass(unsigned char value) {
  Plowpass = value;
  // The top byte means no filter at all, so process skips the stage. Below it the cutoff grows
  // with the root of the byte: 0 gives 41 Hz and 85 about 4000 Hz.
  if (value == 127) {
    delete lowpass;
    lowpass = nullptr;
    return;
  }
  const float f = static_cast<float>(std::exp(std::sqrt(value / 127.0) * std::log(25000.0)) + 40.0);
  if (lowpass)
    lowpass->setfrequency(f);
  else
    lowpass = new AnalogFilter(2, f, 1.0f, 0, samplerate, buffersize);
}

void Reverb::sethighpass(unsigned char value) {
  Phighpass = value;
  // Here the off position is 0, the opposite end from the low-pass.
  if (value == 0) {
    delete highpass;
    highpass = nullptr;
    return;
  }
  // Above the Nyquist guard (from byte 109 at 11025 Hz) this stops the whole wet path.
  const float f = static_cast<float>(std::exp(std::sqrt(value / 127.0) * std::log(10000.0)) + 20.0);
  if (highpass)
    highpass->setfrequency(f);
  else
    highpass = new AnalogFilter(3, f, 1.0f, 0, samplerate, buffersize);
}

void Reverb::setdamping(unsigned char value) {
  // The lower half of the range means no damping and reads back as 64. Above it the curve is
  // squared: 83 gives 0.088 and 127 gives 0.966, with the divisor 64.1 keeping it under 1.
  if (value <= 64) {
    Pdamping = 64;
    damping = 0.0f;
  } else {
    Pdamping = value;
    const double d = std::fabs(value - 64.0) / 64.1;
    damping = static_cast<float>(d * d);
  }
}

int Reverb::scaledlength(int base, bool rightside) const {
  double length = base * static_cast<double>(roomsize);
  // Added after the room scaling but before the rate scaling, so the offset between the sides
  // follows the sample rate and not the room. For base 1116 at room size 1 and 48000 Hz, the left
  // line has 1214 samples and the right 1239.
  if (rightside) length += RIGHT_EXTRA;
  length = length * samplerate / TABLE_RATE;
  return length < MIN_LINE ? MIN_LINE : static_cast<int>(length);
}

// Rebuilds every line, so the tail is lost even when the type stays the same, and type 0 draws new
// lengths on each call. Values above 2 act as 2.
void Reverb::settype(unsigned char value) {
  Ptype = value > 2 ? 2 : value;
  for (int i = 0; i < COMBS; ++i) {
    const int base =
        Ptype == 0 ? randomlength(RANDOM_COMB_BASE, RANDOM_COMB_SPAN) : FIXED_COMB_LENGTHS[i % 8];
    comblen[i] = scaledlength(base, i >= COMBS / 2);
    combpos[i] = 0;
    combmemory[i] = 0.0f;
    delete[] comb[i];
    // The new memory is uninitialised until the reset further down, which must therefore run
    // before the next block.
    comb[i] = new float[comblen[i]];
  }
  for (int i = 0; i < ALLPASSES; ++i) {
    const int base = Ptype == 0 ? randomlength(RANDOM_ALLPASS_BASE, RANDOM_ALLPASS_SPAN)
                                : FIXED_ALLPASS_LENGTHS[i % 4];
    aplen[i] = scaledlength(base, i >= ALLPASSES / 2);
    appos[i] = 0;
    delete[] ap[i];
    ap[i] = new float[aplen[i]];
  }
  // Has to follow the loops above, because the feedback is computed from the new comb lengths.
  settime(Ptime);
  reset();

  delete bandwidthstage;
  bandwidthstage = nullptr;
  if (Ptype == 2) {
    // A new stage starts at its own default bandwidth, not Pbandwidth.
    bandwidthstage = new Unison(buffersize / 4 + 1, BANDWIDTH_MAXDELAY, samplerate);
    bandwidthstage->setvoicecount(BANDWIDTH_VOICES);
    bandwidthstage->setbasefrequency(1.0f);
  }
}

void Reverb::setroomsize(unsigned char value) {
  // Beyond the byte range the lines would grow without bound (255 asks for
  // 933 times the neutral length): such a byte acts as 127.
  if (value > MAX_BYTE) value = MAX_BYTE;
  double x = 0.0;
  // Byte 0 acts and reads back as 64, the neutral size.
  if (value == 0) {
    value = 64;
  } else {
    x = (value - 64.0) / 64.0;
    // The upper half covers twice the exponent of the lower: 32 gives 10^-0.5 = 0.32 times the
    // neutral length, 96 gives 10 and 127 gives 93. The output gain is the root of that factor,
    // 3.16 at byte 96.
    if (x > 0.0) x *= 2.0;
  }
  Proomsize = value;
  roomsize = static_cast<float>(std::pow(10.0, x));
  roomgain = static_cast<float>(std::sqrt(static_cast<double>(roomsize)));
  settype(Ptype);
}

void Reverb::setbandwidth(unsigned char value) {
  Pbandwidth = value;
  // Without a stage only the byte is stored. With one, byte 20 gives 0.157 squared times 200, or
  // about 4.96.
  if (bandwidthstage) {
    const double v = value / 127.0;
    bandwidthstage->setbandwidth(static_cast<float>(v * v * 200.0));
  }
}

void Reverb::setparameter(int npar, unsigned char value) {
  switch (npar) {
    case 0:
      setvolume(value);
      break;
    case 1:
      Ppanning = value;
      pan = static_cast<float>(value / 127.0);
      break;
    case 2:
      settime(value);
      break;
    case 3:
      setinitialdelay(value);
      break;
    case 4:
      Pinitialfeedback = value;
      initialfeedback = static_cast<float>(value / 128.0);
      break;
    case 7:
      setlowpass(value);
      break;
    case 8:
      sethighpass(value);
      break;
    case 9:
      setdamping(value);
      break;
    case 10:
      settype(value);
      break;
    case 11:
      setroomsize(value);
      break;
    case 12:
      setbandwidth(value);
      break;
    default:
      break;
  }
}

unsigned char Reverb::getparameter(int npar) const {
  switch (npar) {
    case 0:
      return Pvolume;
    case 1:
      return Ppanning;
    case 2:
      return Ptime;
    case 3:
      return Pinitialdelay;
    case 4:
      return Pinitialfeedback;
    case 7:
      return Plowpass;
    case 8:
      return Phighpass;
    case 9:
      return Pdamping;
    case 10:
      return Ptype;
    case 11:
      return Proomsize;
    case 12:
      return Pbandwidth;
    default:
      return 0;
  }
}

void Reverb::runcomb(float *line, int length, int &pos, float &memory, float feedback,
                     float damping_, const float *in, float *out, int n) {
  // The loop holds a one-pole low-pass with damping_ as its coefficient. Scaling by 1 - damping_
  // cancels that filter's gain at the lowest frequencies, so they keep the plain feedback while
  // higher ones fade faster.
  const float fb = feedback * (1.0f - damping_);
  const float d = damping_;
  float m = memory;
  int k = pos;
  int i = 0;
  while (i < n) {
    // Up to the line's end, or the block's, without a wrap test per sample.
    const int run = n - i < length - k ? n - i : length - k;
    for (int j = 0; j < run; ++j) {
      const float y = line[k + j] * fb + m * d;
      m = y;
      line[k + j] = y + in[i + j];
      // Adds to out instead of replacing it, so a side's combs sum up; the caller must clear out
      // first.
      out[i + j] += y;
    }
    i += run;
    k += run;
    if (k >= length) k = 0;
  }
  memory = m;
  pos = k;
}

void Reverb::runallpass(float *line, int length, int &pos, float *out, int n) {
  int k = pos;
  int i = 0;
  while (i < n) {
    const int run = n - i < length - k ? n - i : length - k;
    for (int j = 0; j < run; ++j) {
      const float t = line[k + j];
      // The delayed sample is read before its slot is overwritten, and the gain appears once with
      // each sign. That makes the section an all-pass, which spreads echoes in time without
      // changing the level of any frequency.
      const float w = ALLPASS_GAIN * t + out[i + j];
      line[k + j] = w;
      out[i + j] = t - ALLPASS_GAIN * w;
    }
    i += run;
    k += run;
    if (k >= length) k = 0;
  }
  pos = k;
}

void Reverb::process(const StereoPair &input) {
  const int n = buffersize;
  if (insertion && Pvolume == 0) return;

  for (int i = 0; i < n; ++i) inputbuf[i] = (input.left[i] + input.right[i]) * 0.5f;

  if (initialdelay) {
    const float fb = initialfeedback;
    const int length = initialdelaylen;
    int pos = initialdelaypos;
    for (int i = 0; i < n; ++i) {
      const float d = initialdelay[pos];
      // The slot is read first and then rewritten, so the delay is the full line length.
      // initialfeedback is the byte over 128, below 1 up to byte 127, so the repeats die away.
      initialdelay[pos] = d * fb + inputbuf[i];
      inputbuf[i] = d;
      if (++pos >= length) pos = 0;
    }
    initialdelaypos = pos;
  }

  if (bandwidthstage) bandwidthstage->process(n, inputbuf);
  if (lowpass) lowpass->filterbuffer(inputbuf);
  if (highpass) highpass->filterbuffer(inputbuf);

  float *const sides[2] = {outleft, outright};
  for (int side = 0; side < 2; ++side) {
    float *out = sides[side];
    std::memset(out, 0, sizeof(float) * n);
    // The left side takes the first half of the combs and the right side the second. Both read the
    // same mono input, so the differing line lengths make the stereo image.
    for (int c = side * COMBS / 2; c < (side + 1) * COMBS / 2; ++c)
      runcomb(comb[c], comblen[c], combpos[c], combmemory[c], combfeedback[c], damping, inputbuf,
              out, n);
    for (int a = side * ALLPASSES / 2; a < (side + 1) * ALLPASSES / 2; ++a)
      runallpass(ap[a], aplen[a], appos[a], out, n);
  }

  // Panning acts on the output gains here, not on the mono input. With panning 64 and room size 1
  // the left gain is 0.125 * 0.504 = 0.063, or 0.126 in insertion use.
  float gainleft = 0.125f * roomgain * pan;
  float gainright = 0.125f * roomgain * (1.0f - pan);
  if (insertion) {
    gainleft *= 2.0f;
    gainright *= 2.0f;
  }
  for (int i = 0; i < n; ++i) {
    outleft[i] *= gainleft;
    outright[i] *= gainright;
  }
}
