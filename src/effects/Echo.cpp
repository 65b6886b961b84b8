// Stereo echo: one circular line per side, left/right offset, cross-mix, damped negative feedback.
#include "effects/Echo.h"

#include <cmath>
#include <cstring>

namespace {

// Delays each side by writing ahead of a read position in a circular line. For each sample,
// process reads both lines, cross-mixes the two values, outputs them, and writes the panned input
// minus feedback, smoothed by a one-pole low-pass, at the read position plus the delay. The
// setters turn bytes into factors; delay and offset go through updatedelays, which empties the
// lines and sets targets that only process moves the current delays toward.
constexpr int ECHO_PRESETS = 9;
constexpr int ECHO_PARAMETERS = 7;
// Rows of settings; column c is parameter c.
constexpr unsigned char ECHO_PRESET_TABLE[ECHO_PRESETS][ECHO_PARAMETERS] = {
    {67, 64, 35, 64, 30, 59, 0},    {67, 64, 21, 64, 30, 59, 0},    {67, 75, 60, 64, 30, 59, 10},
    {67, 60, 44, 64, 30, 0, 0},     {67, 60, 102, 50, 30, 82, 48},  {67, 64, 44, 17, 0, 82, 24},
    {81, 60, 46, 118, 100, 68, 18}, {81, 60, 26, 100, 127, 67, 36}, {62, 64, 28, 64, 100, 90, 55},
};

// Seconds of line per side.
constexpr int ECHO_LINE_SECONDS = 2;
// Longest delay setting, in seconds.
constexpr double ECHO_MAX_DELAY = 1.5;
// Each sample the delay moves by (target - delay)/16, truncated.
constexpr int ECHO_GLIDE = 16;

}  // namespace

// linelength is declared before the lines, so it has its value when they are allocated.
Echo::Echo(bool insertion_, float *outleft_, float *outright_, int samplerate_, int buffersize_)
    : Effect(insertion_, outleft_, outright_, nullptr, 0, samplerate_, buffersize_),
      Pvolume(50),
      Ppanning(64),
      Pdelay(60),
      Plroffset(100),
      Plrmix(100),
      Pfeedback(40),
      Pdamping(60),
      pan(0.5f),
      lrmix(0.0f),
      feedback(0.0f),
      damping(1.0f),
      lroffset(0.0f),
      delay(0.0f),
      linelength(ECHO_LINE_SECONDS * samplerate),
      leftline(new float[linelength]),
      rightline(new float[linelength]),
      leftmemory(0.0f),
      rightmemory(0.0f),
      leftpos(0),
      rightpos(0),
      leftdelay(1),
      rightdelay(1),
      lefttarget(1),
      righttarget(1) {
  // The lines come from new without being zeroed, so they must be cleared before process reads
  // them.
  reset();
  lefttarget = delaysamples(delay - lroffset);
  righttarget = delaysamples(delay + lroffset);
  choosepreset(Ppreset);
}

Echo::~Echo() {
  delete[] leftline;
  delete[] rightline;
}

void Echo::reset() {
  std::memset(leftline, 0, sizeof(float) * linelength);
  std::memset(rightline, 0, sizeof(float) * linelength);
  leftmemory = 0.0f;
  rightmemory = 0.0f;
}

void Echo::choosepreset(unsigned char npreset) {
  // Numbers past the table load its last row: 200 loads row 8.
  if (npreset >= ECHO_PRESETS) npreset = ECHO_PRESETS - 1;
  for (int n = 0; n < ECHO_PARAMETERS; ++n) setparameter(n, ECHO_PRESET_TABLE[npreset][n]);
  // An insertion echo loads at half volume.
  if (insertion) setvolume(ECHO_PRESET_TABLE[npreset][0] >> 1);
  Ppreset = npreset;
}

void Echo::setvolume(unsigned char value) {
  Pvolume = value;
  if (insertion) {
    // The insertion level is linear: byte 33 gives about 0.26, which the slot then turns into its
    // dry and wet factors.
    returnvolume = wetvolume = static_cast<float>(value / 127.0);
  } else {
    // A system echo at volume 0 still returns at 0.04.
    returnvolume = static_cast<float>(4.0 * std::pow(0.01, 1.0 - value / 127.0));
    wetvolume = 1.0f;
  }
  // Drops the stored echoes, so none of them return when the volume is raised again.
  if (value == 0) reset();
}

void Echo::setpanning(unsigned char value) {
  Ppanning = value;
  // Byte 64 gives 0.508 for the left input and 0.492 for the right.
  pan = static_cast<float>((value + 0.5) / 127.0);
}

void Echo::setdelay(unsigned char value) {
  Pdelay = value;
  // Byte 35 gives about 0.413 s.
  delay = static_cast<float>(value / 127.0 * ECHO_MAX_DELAY);
  updatedelays();
}

void Echo::setlroffset(unsigned char value) {
  Plroffset = value;
  // Grows exponentially with the distance from 64, in milliseconds before the division: 75 gives
  // 2^1.55 - 1, about 1.9 ms, and 0 gives 511 ms. Below 64 the sign turns, so the left side
  // becomes the later one.
  const double t = (std::pow(2.0, std::abs(value - 64) / 64.0 * 9.0) - 1.0) / 1000.0;
  lroffset = static_cast<float>(value < 64 ? -t : t);
  updatedelays();
}

void Echo::setlrmix(unsigned char value) {
  Plrmix = value;
  lrmix = static_cast<float>(value / 127.0);
}

void Echo::setfeedback(unsigned char value) {
  Pfeedback = value;
  // Dividing by 128 keeps the factor at 127/128 or less over the byte range 0 to 127, so the
  // repeats die away instead of sustaining forever.
  feedback = static_cast<float>(value / 128.0);
}

void Echo::setdamping(unsigned char value) {
  Pdamping = value;
  // The share of new signal in the low-pass: byte 0 passes everything, and at 127 the share is 0,
  // so nothing new enters the line.
  damping = static_cast<float>(1.0 - value / 127.0);
}

int Echo::delaysamples(float seconds) const {
  const float samples = seconds * static_cast<float>(samplerate);
  // Also catches negative times, when the offset exceeds the delay. A delay of 0 would write to
  // the slot just read, which is not read again until the whole line has gone round.
  if (samples < 1.0f) return 1;
  // Beyond the line a delay would wrap into a short comb (delay 127 with
  // offset 0 reaches 2.011 s): hold it at the line's last sample instead.
  if (samples >= static_cast<float>(linelength)) return linelength - 1;
  return static_cast<int>(samples);
}

// leftdelay and rightdelay are left alone, so the change glides from the present delays over
// emptied lines.
void Echo::updatedelays() {
  reset();
  lefttarget = delaysamples(delay - lroffset);
  righttarget = delaysamples(delay + lroffset);
}

void Echo::setparameter(int npar, unsigned char value) {
  switch (npar) {
    case 0:
      setvolume(value);
      break;
    case 1:
      setpanning(value);
      break;
    case 2:
      setdelay(value);
      break;
    case 3:
      setlroffset(value);
      break;
    case 4:
      setlrmix(value);
      break;
    case 5:
      setfeedback(value);
      break;
    case 6:
      setdamping(value);
      break;
    default:
      break;
  }
}

unsigned char Echo::getparameter(int npar) const {
  switch (npar) {
    case 0:
      return Pvolume;
    case 1:
      return Ppanning;
    case 2:
      return Pdelay;
    case 3:
      return Plroffset;
    case 4:
      return Plrmix;
    case 5:
      return Pfeedback;
    case 6:
      return Pdamping;
    default:
      return 0;
  }
}

void Echo::process(const StereoPair &input) {
  const int n = buffersize;
  const int length = linelength;
  const float mix = lrmix;
  const float keep = 1.0f - lrmix;
  const float fb = feedback;
  const float damp = damping;
  const float undamp = 1.0f - damping;
  const float panleft = pan;
  const float panright = 1.0f - pan;
  float lmem = leftmemory, rmem = rightmemory;
  int lpos = leftpos, rpos = rightpos;
  int ldelay = leftdelay, rdelay = rightdelay;
  const int ltarget = lefttarget, rtarget = righttarget;

  for (int i = 0; i < n; ++i) {
    const float a = leftline[lpos];
    const float b = rightline[rpos];
    const float l = a * keep + b * mix;
    // The right mix takes the already mixed l, not a.
    const float r = b * keep + l * mix;
    // The factor 2 makes up for the centre panning: 0.508 * 2 brings a first echo back at about
    // its input level when mix and damping are off.
    outleft[i] = 2.0f * l;
    outright[i] = 2.0f * r;

    // The delays never exceed the line's last sample, so one wrap suffices.
    lmem = ((input.left[i] * panleft - l * fb) * damp) + lmem * undamp;
    int w = lpos + ldelay;
    if (w >= length) w -= length;
    // The smoothed value itself is stored, so each pass round the loop is damped again. As
    // feedback is subtracted, successive repeats alternate in polarity.
    leftline[w] = lmem;

    rmem = ((input.right[i] * panright - r * fb) * damp) + rmem * undamp;
    w = rpos + rdelay;
    if (w >= length) w -= length;
    rightline[w] = rmem;

    if (++lpos >= length) lpos = 0;
    if (++rpos >= length) rpos = 0;

    // Integer glide: short of a larger target by up to 15 samples.
    ldelay = (ltarget + (ECHO_GLIDE - 1) * ldelay) / ECHO_GLIDE;
    // From 1 toward 100 the first step gives 115/16 = 7 and the glide stops at 85. A smaller
    // target is reached exactly: 2 toward 1 gives 31/16 = 1.
    rdelay = (rtarget + (ECHO_GLIDE - 1) * rdelay) / ECHO_GLIDE;
  }

  // The loop worked on local copies; storing them back lets the next block continue without a
  // jump.
  leftmemory = lmem;
  rightmemory = rmem;
  leftpos = lpos;
  rightpos = rpos;
  leftdelay = ldelay;
  rightdelay = rdelay;
}
